// The ledger of open device map sessions and the state file that keeps them:
// which ends go out when, how copies share the file, and what a damaged or foreign file does.
#include "remote/controller/SessionLedger.h"
#include "remote/controller/SessionLedgerFile.h"
#include "tests/norg/core/LogCapture.h"
#include "tests/support/TestFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <sys/stat.h>
#include <fstream>
#include <memory>
#include <optional>
#include <algorithm>
#include <thread>

using namespace qz::varnelcore::tools::remote;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using State = SessionLedger::State;

namespace {

const SessionDevice kDevice{"127.0.0.1", 7447, {0xA1}};
const SessionDevice kOther{"127.0.0.1", 7448, {0xB2}};
const Bytes kReply = {1, 0, 0, 0, 'S', 'V', 0, 0};

// What happens to one entry, in order.
enum class Step { EndQueued, EndCannotGo, LinkCloses, ConnectSame, ConnectOther, DeviceAnswers, QuitAndRestart };

const char* nameOf(Step s) {
    switch (s) {
    case Step::EndQueued: return "end queued";
    case Step::EndCannotGo: return "end cannot go";
    case Step::LinkCloses: return "link closes";
    case Step::ConnectSame: return "connect to its device";
    case Step::ConnectOther: return "connect to another device";
    case Step::DeviceAnswers: return "device answers";
    case Step::QuitAndRestart: return "quit and restart";
    }
    return "";
}

void writeBytes(const fs::path& file, const Bytes& bytes) {
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A file as the version before holders wrote it (format 2).
Bytes formatWithoutHolders(const std::vector<OpenSession>& sessions) {
    Bytes b = {'V', 'R', 'N', 'L', 'O', 'P', 'E', 'N', 2, 0, uint8_t(sessions.size()), 0, 0, 0};
    for (const OpenSession& s : sessions) {
        b.push_back(uint8_t(s.device.id.size()));
        b.insert(b.end(), s.device.id.begin(), s.device.id.end());
        b.push_back(uint8_t(s.device.host.size()));
        b.insert(b.end(), s.device.host.begin(), s.device.host.end());
        b.insert(b.end(), {uint8_t(s.device.port), uint8_t(s.device.port >> 8)});
        b.insert(b.end(), {uint8_t(s.beginReply.size()), uint8_t(s.beginReply.size() >> 8)});
        b.insert(b.end(), s.beginReply.begin(), s.beginReply.end());
    }
    return b;
}

// Points XDG_STATE_HOME and HOME where a test says, and back afterwards.
class StateEnvironment {
public:
    StateEnvironment() {
        for (auto& [name, value] : _saved)
            if (const char* v = std::getenv(name)) value = v;
    }
    ~StateEnvironment() {
        for (const auto& [name, value] : _saved) {
            if (value) ::setenv(name, value->c_str(), 1);
            else ::unsetenv(name);
        }
    }
    static void set(const char* name, const char* value) {
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }

private:
    std::vector<std::pair<const char*, std::optional<std::string>>> _saved{{"XDG_STATE_HOME", {}}, {"HOME", {}}};
};

}  // namespace

// Each way an entry's end can go: an end leaves the ledger only when the
// device answers it, goes out again only after its link closed unanswered,
// and only on a link to its own device; a quit and a new start keep it.
TEST(SessionLedger, AnEntryLeavesOnlyWhenTheDeviceAnswersItsEnd) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<size_t> endsSent;  // ends handed out by each step
        bool gone;
        State state;  // when not gone
    } cases[] = {
        {"answered at once", {Step::EndQueued, Step::DeviceAnswers}, {0, 0}, true, {}},
        {"answered, then the link closes", {Step::EndQueued, Step::DeviceAnswers, Step::LinkCloses, Step::ConnectSame},
         {0, 0, 0, 0}, true, {}},
        {"unanswered when the link closes", {Step::EndQueued, Step::LinkCloses, Step::ConnectSame, Step::DeviceAnswers},
         {0, 0, 1, 0}, true, {}},
        {"unanswered, the next link to another device", {Step::EndQueued, Step::LinkCloses, Step::ConnectOther},
         {0, 0, 0}, false, State::Owed},
        {"unanswered on a live link", {Step::EndQueued, Step::ConnectSame}, {0, 0}, false, State::Ending},
        {"the end could not go", {Step::EndCannotGo, Step::ConnectOther, Step::ConnectSame}, {0, 0, 1}, false, State::Ending},
        {"resent, and its link closes again",
         {Step::EndQueued, Step::LinkCloses, Step::ConnectSame, Step::LinkCloses, Step::ConnectSame, Step::DeviceAnswers},
         {0, 0, 1, 0, 1, 0}, true, {}},
        {"in use by its session across a link loss", {Step::LinkCloses, Step::ConnectSame}, {0, 0}, false, State::InUse},
        {"a quit and a new start", {Step::EndQueued, Step::LinkCloses, Step::QuitAndRestart, Step::ConnectOther,
                                    Step::ConnectSame, Step::DeviceAnswers},
         {0, 0, 0, 0, 1, 0}, true, {}},
        {"a quit while in use", {Step::QuitAndRestart, Step::ConnectSame}, {0, 1}, false, State::Ending},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto ledger = std::make_unique<SessionLedger>();
        SessionLedger::Id id = ledger->open(kDevice, kReply, State::InUse);
        ASSERT_EQ(c.steps.size(), c.endsSent.size());
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(nameOf(c.steps[i]));
            std::vector<SessionLedger::End> ends;
            switch (c.steps[i]) {
            case Step::EndQueued: ledger->ending(id); break;
            case Step::EndCannotGo: ledger->owe(id); break;
            case Step::LinkCloses: ledger->linkClosed(); break;
            case Step::ConnectSame: ends = ledger->takeOwed(kDevice); break;
            case Step::ConnectOther: ends = ledger->takeOwed(kOther); break;
            case Step::DeviceAnswers: ledger->answered(id); break;
            case Step::QuitAndRestart: {
                std::vector<OpenSession> kept;
                for (const auto& line : mergeOpenSessions(std::vector<HeldSession>{}, ledger->fileChanges(), {}))
                    kept.push_back(line.session);
                ledger = std::make_unique<SessionLedger>();
                ledger->takeOver(kept);
                ASSERT_EQ(ledger->inFile(), kept);
                ASSERT_EQ(kept.size(), 1u);
                id = 1;  // the new ledger's first entry
                break;
            }
            }
            EXPECT_EQ(ends.size(), c.endsSent[i]);
            for (const auto& e : ends) {
                EXPECT_EQ(e.id, id);
                EXPECT_EQ(e.beginReply, kReply);
            }
        }
        State state{};
        EXPECT_EQ(!ledger->stateOf(id, state), c.gone);
        if (!c.gone) {
            EXPECT_EQ(int(state), int(c.state));
        }
    }
}

// Several entries: each device gets its own, oldest first; answering one
// that came from the state file says the file must lose it.
TEST(SessionLedger, EachDeviceGetsItsOwnEndsInOrder) {
    SessionLedger ledger;
    ledger.takeOver({{kDevice, {9, 9, 9, 9, 9, 9}}});
    const auto a = ledger.open(kDevice, kReply, State::Ending);
    const auto b = ledger.open(kOther, kReply, State::Ending);
    const auto c = ledger.open(kDevice, {2, 2, 2, 2, 2, 2}, State::InUse);
    ledger.linkClosed();
    const auto ends = ledger.takeOwed(kDevice);
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[0].beginReply, (Bytes{9, 9, 9, 9, 9, 9}));
    EXPECT_EQ(ends[1].id, a);
    EXPECT_TRUE(ledger.answered(ends[0].id)) << "it came from the file";
    EXPECT_FALSE(ledger.answered(a));
    EXPECT_TRUE(ledger.inFile().empty());
    EXPECT_EQ(ledger.takeOwed(kOther).size(), 1u);
    EXPECT_TRUE(ledger.has(b));
    EXPECT_TRUE(ledger.has(c));
    EXPECT_EQ(ledger.size(), 2u);
}

// Devices told apart by their ids, whatever address reached them: an owed
// end goes only to the device that began its session. An entry of an older
// state file (no id) goes to the first device reached at its address, which
// it then belongs to.
TEST(SessionLedger, AnOwedEndGoesOnlyToTheDeviceThatBeganItsSession) {
    const SessionDevice a{"127.0.0.1", 7447, {0xA1}}, b{"127.0.0.1", 7447, {0xB2}};
    const SessionDevice aElsewhere{"10.0.0.2", 7447, {0xA1}}, unknownId{"127.0.0.1", 7447, {}};
    struct Case {
        const char* name;
        SessionDevice began;
        std::vector<SessionDevice> connects;  // in order
        std::vector<size_t> endsSent;         // at each connect
        size_t keptForOthers;                 // at the first connect
    } cases[] = {
        {"another device at the same address, then its own", a, {b, a}, {0, 1}, 1},
        {"its own device at another address", a, {aElsewhere}, {1}, 0},
        {"an entry without an id: the first device at its address", unknownId, {b, a}, {1, 0}, 0},
        {"an entry without an id, elsewhere first", unknownId, {aElsewhere, a}, {0, 1}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionLedger ledger;
        ledger.takeOver({{c.began, kReply}});
        EXPECT_EQ(ledger.owedToOthersAt(c.connects.front()).size(), c.keptForOthers);
        for (size_t i = 0; i < c.connects.size(); ++i) {
            const auto ends = ledger.takeOwed(c.connects[i]);
            EXPECT_EQ(ends.size(), c.endsSent[i]) << i;
            for (const auto& e : ends) {
                EXPECT_TRUE(ledger.reachedBy(e.id, c.connects[i]));
                // Taken by that device, the entry is its: its link goes before the answer.
                ledger.linkClosed();
                EXPECT_EQ(ledger.inFile().front().device.id, c.connects[i].id);
            }
        }
    }
}

// The state file: written whole, read back the same; a file that is not
// one, is damaged or is too large is ignored, never trusted in part.
TEST(SessionLedgerFile, RoundTripsAndIgnoresWhatItCannotTrust) {
    const fs::path dir = varnel::test::freshTestFolder("ledger");
    const fs::path file = dir / "state" / "varnel" / "open-map-sessions";
    const std::vector<OpenSession> sessions = {
        {{"127.0.0.1", 7447, {}}, kReply},
        {{"::1", 1, Bytes(16, 0x5A)}, Bytes(kMaxBeginReply, 0xAB)},
        {{std::string(255, 'h'), 65535, {1}}, Bytes(kTicketBytes, 0)},
    };
    const std::vector<HeldSession> held = {
        {sessions[0], std::nullopt},
        {sessions[1], HolderToken{0xC0, 1}},
        {sessions[2], std::nullopt, true},
    };
    ASSERT_TRUE(writeHeldSessions(file, held));  // its folders are made
    EXPECT_EQ(readHeldSessions(file), held);
    EXPECT_EQ(readOpenSessionsFile(file), sessions);
    EXPECT_EQ(fs::status(file.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);

    const Bytes whole = encodeHeldSessions(held);
    const auto decodes = [](const Bytes& bytes) {
        std::string why;
        return decodeOpenSessions(bytes, why).has_value();
    };
    ASSERT_TRUE(decodes(whole));
    // Cut anywhere, or one byte more: refused.
    for (size_t n = 0; n < whole.size(); ++n) ASSERT_FALSE(decodes(Bytes(whole.begin(), whole.begin() + n))) << n;
    Bytes longer = whole;
    longer.push_back(0);
    EXPECT_FALSE(decodes(longer));

    struct Case {
        const char* name;
        Bytes bytes;
    } bad[] = {
        {"foreign: text", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}},
        {"foreign: another format", [&] {
             Bytes b = whole;
             b[8] = 4;
             return b;
         }()},
        {"a holder of a length that cannot be", [&] {
             Bytes b = encodeOpenSessions({sessions[0]});
             b[14] = 15;
             return b;
         }()},
        {"count beyond the limit", [&] {
             Bytes b = encodeOpenSessions({});
             b[10] = uint8_t(kMaxOpenSessions + 1);
             return b;
         }()},
        {"a count of 4 billion", [&] {
             Bytes b = encodeOpenSessions({});
             std::fill(b.begin() + 10, b.end(), 0xFF);
             return b;
         }()},
        {"a host with a control character", [&] {
             Bytes b = encodeOpenSessions({sessions[0]});
             b[17] = '\n';
             return b;
         }()},
        {"port 0", [&] {
             Bytes b = encodeOpenSessions({sessions[0]});
             b[26] = b[27] = 0;
             return b;
         }()},
        {"a ticket shorter than a ticket", [&] {
             Bytes b = encodeOpenSessions({{{"h", 1, {}}, Bytes(kTicketBytes, 0)}});
             b[20] = uint8_t(kTicketBytes - 1);
             b.pop_back();
             return b;
         }()},
        {"a device id longer than 16 bytes", [&] {
             Bytes b = encodeOpenSessions({{{"h", 1, Bytes(16, 7)}, Bytes(kTicketBytes, 0)}});
             b[15] = 17;
             b.insert(b.begin() + 16, 7);
             return b;
         }()},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(decodes(c.bytes));
        writeBytes(file, c.bytes);
        EXPECT_TRUE(readOpenSessionsFile(file).empty());
    }
    // Larger than any such file: not read at all.
    {
        std::ofstream(file, std::ios::binary | std::ios::trunc).put('V');
        fs::resize_file(file, 1u << 30);  // sparse
        EXPECT_TRUE(readOpenSessionsFile(file).empty());
    }
    EXPECT_TRUE(readOpenSessionsFile(dir / "missing").empty());
    // Nothing left to keep: the file goes.
    ASSERT_TRUE(writeOpenSessionsFile(file, sessions));
    ASSERT_TRUE(writeOpenSessionsFile(file, {}));
    EXPECT_FALSE(fs::exists(file));
    fs::remove_all(dir);
}

// Files of the formats before still load: before device ids, their
// sessions have no id; before holders in the file, the holders' file beside
// it names them: a session it names has that holder, one it does not none,
// and where it stands but cannot be read (cut anywhere, foreign, a folder,
// a symbolic link) whose holder is not known. At the cap the newest
// sessions stay and each older one is logged as it goes.
TEST(SessionLedgerFile, OldFilesLoadAndTheCapDropsTheOldest) {
    const fs::path dir = varnel::test::freshTestFolder("ledger-cap");
    const fs::path file = dir / "open-map-sessions";
    const Bytes formatWithoutIds = {'V', 'R', 'N', 'L', 'O', 'P', 'E', 'N', 1, 0, 1, 0, 0, 0,
                                    1,   'h', 0x47, 0x1D, 8, 0, 1, 0, 0, 0, 'S', 'V', 0, 0};
    writeBytes(file, formatWithoutIds);
    EXPECT_EQ(readOpenSessionsFile(file), (std::vector<OpenSession>{{{"h", 7495, {}}, kReply}}));

    const OpenSession named{kDevice, kReply}, unnamed{kOther, {2, 0, 0, 0, 'S', 'V'}};
    const Bytes formatWithoutHolders = {'V', 'R', 'N', 'L', 'O', 'P', 'E', 'N', 2, 0, 2, 0, 0, 0,
                                        1, 0xA1, 9, '1', '2', '7', '.', '0', '.', '0', '.', '1', 0x17, 0x1D, 8, 0,
                                        1, 0, 0, 0, 'S', 'V', 0, 0,
                                        1, 0xB2, 9, '1', '2', '7', '.', '0', '.', '0', '.', '1', 0x18, 0x1D, 6, 0,
                                        2, 0, 0, 0, 'S', 'V'};
    writeBytes(file, formatWithoutHolders);
    EXPECT_EQ(readHeldSessions(file), (std::vector<HeldSession>{{named, std::nullopt}, {unnamed, std::nullopt}}))
        << "no holders' file: no copy holds them";
    const HolderToken holder{0x5E};
    const Bytes holders = encodeHolders({{holder, named}});
    writeBytes(holdersFile(file), holders);
    EXPECT_EQ(readHeldSessions(file), (std::vector<HeldSession>{{named, holder}, {unnamed, std::nullopt}}));
    const std::vector<HeldSession> notKnown = {{named, std::nullopt, true}, {unnamed, std::nullopt, true}};
    for (size_t n = 0; n < holders.size(); ++n) {
        writeBytes(holdersFile(file), Bytes(holders.begin(), holders.begin() + std::ptrdiff_t(n)));
        ASSERT_EQ(readHeldSessions(file), notKnown) << "the holders' file cut at " << n;
    }
    writeBytes(holdersFile(file), formatWithoutHolders);
    EXPECT_EQ(readHeldSessions(file), notKnown) << "a foreign holders' file";
    fs::remove(holdersFile(file));
    fs::create_directory(holdersFile(file));
    EXPECT_EQ(readHeldSessions(file), notKnown) << "a folder";
    fs::remove(holdersFile(file));
    writeBytes(dir / "target", holders);
    fs::create_symlink(dir / "target", holdersFile(file));
    EXPECT_EQ(readHeldSessions(file), notKnown) << "a symbolic link";
    fs::remove(holdersFile(file));

    std::vector<OpenSession> sessions;
    for (size_t i = 0; i < kMaxOpenSessions + 2; ++i)
        sessions.push_back({{"127.0.0.1", uint16_t(1000 + i), {uint8_t(i + 1)}}, kReply});
    norg::test::ScopedCapture capture;
    ASSERT_TRUE(writeOpenSessionsFile(file, sessions));
    EXPECT_EQ(readOpenSessionsFile(file), std::vector<OpenSession>(sessions.begin() + 2, sessions.end()));
    std::vector<std::string> dropped;
    for (const auto& r : capture.records())
        if (r.message.find("is no longer kept") != std::string::npos) dropped.push_back(r.message);
    ASSERT_EQ(dropped.size(), 2u);
    EXPECT_NE(dropped[0].find("device 01 at 127.0.0.1:1000"), std::string::npos) << dropped[0];
    EXPECT_NE(dropped[1].find("device 02 at 127.0.0.1:1001"), std::string::npos) << dropped[1];
    fs::remove_all(dir);
}

// With nothing left to keep, only a sound file of open sessions is removed;
// whatever else stands at the path is the user's and stays as it is.
TEST(SessionLedgerFile, NothingToKeepRemovesOnlyItsOwnFile) {
    const fs::path dir = varnel::test::freshTestFolder("ledger-remove");
    const fs::path file = dir / "open-map-sessions";
    const fs::path target = dir / "target";
    const Bytes sound = encodeOpenSessions({{kDevice, kReply}});
    struct Case {
        const char* name;
        std::function<void()> make;
        bool removed;
    } cases[] = {
        {"a sound file", [&] { writeBytes(file, sound); }, true},
        {"a sound file without sessions", [&] { writeBytes(file, encodeOpenSessions({})); }, true},
        {"a foreign file", [&] { writeBytes(file, Bytes{'n', 'o', 't', 'e', 's', '\n'}); }, false},
        {"a damaged file", [&] { writeBytes(file, Bytes(sound.begin(), sound.end() - 1)); }, false},
        {"an empty file", [&] { writeBytes(file, {}); }, false},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, false},
        {"a link to a sound file", [&] {
             writeBytes(target, sound);
             fs::create_symlink(target, file);
         }, false},
        {"a dangling link", [&] { fs::create_symlink(dir / "nowhere", file); }, false},
        {"an empty folder", [&] { fs::create_directory(file); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        EXPECT_TRUE(writeOpenSessionsFile(file, {}));
        std::error_code ec;
        EXPECT_EQ(!fs::exists(fs::symlink_status(file, ec)), c.removed);
        if (fs::exists(target)) {
            EXPECT_EQ(fs::file_size(target), sound.size()) << "the link's target was touched";
        }
        fs::remove(file, ec);
        fs::remove(target, ec);
    }
    fs::remove_all(dir);
}

// A symbolic link at the path is handled one way: never read nor written
// through. What it points to (a file of ours, nothing at all) is as it was
// after a read, a quit with sessions to keep and one with none, and the
// link stays.
TEST(SessionLedgerFile, ASymbolicLinkIsNeitherReadNorWrittenThrough) {
    const fs::path dir = varnel::test::freshTestFolder("ledger-link");
    const fs::path file = dir / "open-map-sessions";
    const fs::path target = dir / "target";
    const Bytes sound = encodeOpenSessions({{kDevice, kReply}});
    for (const bool dangling : {false, true}) {
        SCOPED_TRACE(dangling ? "a dangling link" : "a link to a file of ours");
        if (!dangling) writeBytes(target, sound);
        fs::create_symlink(target, file);
        EXPECT_TRUE(readOpenSessionsFile(file).empty());
        EXPECT_FALSE(writeOpenSessionsFile(file, {{kOther, kReply}}));
        EXPECT_TRUE(writeOpenSessionsFile(file, {}));
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file)));
        EXPECT_EQ(fs::exists(target), !dangling);
        if (!dangling) {
            std::ifstream in(target, std::ios::binary);
            EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), sound) << "the link's target was touched";
        }
        fs::remove(file);
        fs::remove(target);
    }
    fs::remove_all(dir);
}

// Where the file lives: the XDG state folder, else ~/.local/state; a
// relative XDG_STATE_HOME is not used (the XDG rule).
TEST(SessionLedgerFile, LivesInTheUsersStateFolder) {
    StateEnvironment keep;
    struct Case {
        const char* state;
        const char* home;
        const char* file;
    } cases[] = {
        {"/x/state", "/home/u", "/x/state/varnel/open-map-sessions"},
        {nullptr, "/home/u", "/home/u/.local/state/varnel/open-map-sessions"},
        {"relative", "/home/u", "/home/u/.local/state/varnel/open-map-sessions"},
        {"", nullptr, ""},
    };
    for (const auto& c : cases) {
        StateEnvironment::set("XDG_STATE_HOME", c.state);
        StateEnvironment::set("HOME", c.home);
        EXPECT_EQ(openSessionsFile(), fs::path(c.file));
    }
}

// What one copy of the program writes to the file it shares with others:
// the file's sessions less those this copy ended, each with its holder, and
// those it holds, named as its own; never one another copy ended, never
// dropping one it did not know.
TEST(SessionLedgerFile, EachWriteMergesWithWhatOtherCopiesWrote) {
    using Held = SessionLedger::FileChanges::Held;
    const HolderToken me{0x11}, them{0x22};
    const OpenSession mine{kDevice, kReply}, theirs{kOther, {2, 0, 0, 0, 'S', 'V'}};
    const OpenSession old{{"127.0.0.1", 7447, {}}, {3, 0, 0, 0, 'S', 'V'}};
    const OpenSession oldWithId{{"127.0.0.1", 7447, {0xA1}}, old.beginReply};
    const HeldSession theirLine{theirs, them}, freeLine{old, std::nullopt}, notKnownLine{old, std::nullopt, true};
    const std::vector<HeldSession> none;
    struct Case {
        const char* name;
        std::optional<std::vector<HeldSession>> inFile;  // none: unreadable
        std::vector<OpenSession> ended;
        std::vector<Held> held;
        std::vector<HeldSession> written;
    } cases[] = {
        {"a new ticket joins the other copy's", std::vector{theirLine}, {}, {{1, mine, false}},
         {theirLine, {mine, me}}},
        {"an answered end takes only its own", std::vector{theirLine, {mine, me}}, {mine}, {}, {theirLine}},
        {"a ticket another copy ended is not brought back", std::vector{theirLine}, {}, {{1, mine, true}},
         {theirLine}},
        {"nor into a file that went", none, {}, {{1, mine, true}}, {}},
        {"a ticket taken over names its new holder, and the id it took since", std::vector{theirLine, freeLine}, {},
         {{1, oldWithId, true}}, {theirLine, {oldWithId, me}}},
        {"a line whose holder is not known keeps that", std::vector{notKnownLine, theirLine}, {},
         {{1, mine, false}}, {notKnownLine, theirLine, {mine, me}}},
        {"ended with the id it took", std::vector{freeLine, theirLine}, {oldWithId}, {}, {theirLine}},
        {"an unreadable file: what this copy holds", std::nullopt, {theirs}, {{1, mine, true}}, {{mine, me}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionLedger::FileChanges changes;
        changes.ended = c.ended;
        changes.held = c.held;
        EXPECT_EQ(mergeOpenSessions(c.inFile, changes, me), c.written);
    }
}

// Two copies of the program at once, each opening sessions and ending half
// of them, every change written at once: the file ends up with the sessions
// both still hold, whatever the order the writes took.
TEST(SessionLedgerFile, TwoCopiesWritingAtOnceKeepEachOthersSessions) {
    const fs::path dir = varnel::test::freshTestFolder("ledger-copies");
    const fs::path file = dir / "varnel" / "open-map-sessions";
    constexpr int kSessions = 24;
    const auto copy = [&file](uint8_t who, std::vector<OpenSession>& kept, bool& ok) {
        SessionLedger ledger;
        const auto keep = [&] {
            const auto changes = ledger.fileChanges();
            if (!updateOpenSessionsFile(file, changes)) ok = false;
            ledger.fileWritten(changes);
        };
        std::vector<SessionLedger::Id> ids;
        for (int i = 0; i < kSessions; ++i) {
            ids.push_back(ledger.open({"127.0.0.1", 7447, {who}}, {uint8_t(i), who, 0, 0, 'S', 'V'}, State::InUse));
            keep();
            if (i % 2 == 1) {
                ledger.answered(ids[size_t(i) - 1]);
                keep();
            }
        }
        kept = ledger.inFile();
    };
    std::vector<OpenSession> a, b;
    bool aOk = true, bOk = true;
    std::thread other(copy, uint8_t(0xA), std::ref(a), std::ref(aOk));
    copy(0xB, b, bOk);
    other.join();
    EXPECT_TRUE(aOk && bOk);
    ASSERT_EQ(a.size(), size_t(kSessions / 2));
    ASSERT_EQ(b.size(), size_t(kSessions / 2));
    auto inFile = readOpenSessionsFile(file);
    std::vector<OpenSession> both = a;
    both.insert(both.end(), b.begin(), b.end());
    const auto order = [](const OpenSession& x, const OpenSession& y) { return x.beginReply < y.beginReply; };
    std::sort(inFile.begin(), inFile.end(), order);
    std::sort(both.begin(), both.end(), order);
    EXPECT_EQ(inFile.size(), both.size());
    EXPECT_TRUE(inFile == both) << "the file lost sessions of one copy or brought back ended ones";
    fs::remove_all(dir);
}

// Copies sharing the file, each writing what it holds: a look at the file
// leaves the sessions of running copies (and this copy's own) alone and
// takes those of copies that have ended and those no copy holds (written by
// an older version). A line whose holder is not known (an older file's
// holders' file that cannot be read) is taken only once no other copy may
// run. Taken over and written, a session names its new holder; whatever
// another copy holds keeps its holder, and a sound holders' file of an
// older version goes with the first write.
TEST(SessionLedgerFile, OnlySessionsOfCopiesThatHaveEndedAreTakenOver) {
    const fs::path dir = varnel::test::freshTestFolder("ledger-holders");
    const fs::path file = dir / "open-map-sessions";
    const OpenSession ofA{kDevice, {1, 0, 0, 0, 'S', 'V'}}, ofB{kDevice, {2, 0, 0, 0, 'S', 'V'}};
    const OpenSession ofOlder{kOther, {3, 0, 0, 0, 'S', 'V'}};
    // A copy: its ledger and its holder, writing every change at once.
    struct Copy {
        SessionLedger ledger;
        std::unique_ptr<SessionHolder> holder;
        void keep(const fs::path& f) {
            const auto changes = ledger.fileChanges();
            ASSERT_TRUE(updateOpenSessionsFile(f, changes, holder.get()));
            ledger.fileWritten(changes);
        }
    };
    Copy a{{}, std::make_unique<SessionHolder>(file)}, b{{}, std::make_unique<SessionHolder>(file)};
    a.ledger.open(ofA.device, ofA.beginReply, State::InUse);
    a.keep(file);
    b.ledger.open(ofB.device, ofB.beginReply, State::InUse);
    b.keep(file);
    // An older version writes the file alone.
    auto lines = readHeldSessions(file);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].holder, a.holder->token());
    EXPECT_EQ(lines[1].holder, b.holder->token());
    lines.push_back({ofOlder, std::nullopt});
    ASSERT_TRUE(writeHeldSessions(file, lines));

    const auto taken = [&file](const std::optional<HolderToken>& mine) {
        return sessionsOfEndedCopies(file, mine).ofEndedCopies;
    };
    EXPECT_EQ(taken(std::nullopt), std::vector<OpenSession>{ofOlder});
    EXPECT_EQ(sessionsOfEndedCopies(file, std::nullopt).ofRunningCopies, 2u);
    EXPECT_EQ(taken(b.holder->token()), std::vector<OpenSession>{ofOlder}) << "a copy's own are not taken over";

    // A is killed: its lock goes, its file stays (here put back after its
    // holder went) until a look finds it.
    const fs::path aFile = copiesFolder(file) / holderName(*a.holder->token());
    a.holder.reset();
    std::ofstream(aFile).put('x');
    EXPECT_EQ(taken(b.holder->token()), (std::vector<OpenSession>{ofA, ofOlder}));
    EXPECT_FALSE(fs::exists(aFile)) << "the ended copy's file stays";

    // B takes them over: the file names B for them, and nobody takes them from B.
    EXPECT_EQ(b.ledger.takeOver(taken(b.holder->token())).size(), 2u);
    b.keep(file);
    EXPECT_TRUE(taken(std::nullopt).empty());
    for (const auto& h : readHeldSessions(file)) EXPECT_EQ(h.holder, b.holder->token());
    EXPECT_EQ(readOpenSessionsFile(file).size(), 3u);

    // An older file whose holders' file cannot be read: its lines are taken
    // only once no other copy runs. A sound holders' file goes with the
    // file's next write.
    writeBytes(file, formatWithoutHolders({ofA, ofOlder}));
    ASSERT_EQ(readOpenSessionsFile(file), (std::vector<OpenSession>{ofA, ofOlder}));
    writeBytes(holdersFile(file), Bytes{'V', 'R', 'N', 'L', 'H', 'E', 'L', 'D', 1, 0});
    EXPECT_TRUE(taken(std::nullopt).empty()) << "B runs";
    EXPECT_EQ(taken(b.holder->token()).size(), 2u) << "no copy but B runs";
    writeBytes(holdersFile(file), encodeHolders({{*b.holder->token(), ofA}}));
    EXPECT_EQ(taken(std::nullopt), std::vector<OpenSession>{ofOlder});
    b.ledger.answered(1);
    b.keep(file);
    EXPECT_FALSE(fs::exists(holdersFile(file))) << "the older version's holders' file stays";
    EXPECT_EQ(readHeldSessions(file), (std::vector<HeldSession>{{ofA, b.holder->token()}, {ofOlder, b.holder->token()}}));
    fs::remove_all(dir);
}

// What killed writes left beside the file: a whole one's sessions join the
// file, but for those a running copy holds; every such file goes, but what
// is not a regular file. With the file's lock held by another, nothing is
// touched (false, within the wait); with a symbolic link at the file's
// path, nothing can be kept, so they stay.
TEST(SessionLedgerFile, InterruptedWritesGiveBackTheirWholeSessions) {
    const fs::path dir = varnel::test::freshTestFolder("ledger-interrupted");
    const fs::path file = dir / "open-map-sessions";
    const OpenSession inFile{kDevice, {1, 0, 0, 0, 'S', 'V'}}, lost{kDevice, {2, 0, 0, 0, 'S', 'V'}};
    const OpenSession running{kOther, {3, 0, 0, 0, 'S', 'V'}};
    const fs::path stray = dir / ".open-map-sessions.partial-4242-0";
    const fs::path strayHolders = dir / ".open-map-sessions.holders.partial-4242-1";
    SessionHolder other(file);
    const auto otherToken = other.claim();
    ASSERT_TRUE(otherToken);
    int heldLock = -1;
    struct Case {
        const char* name;
        std::function<void()> make;
        bool done;
        std::vector<OpenSession> after;
        std::vector<fs::path> left;
    } cases[] = {
        {"a whole one", [&] { writeBytes(stray, encodeOpenSessions({inFile, lost})); }, true, {inFile, lost}, {}},
        {"a whole one with a running copy's session",
         [&] { writeBytes(stray, encodeHeldSessions({{running, otherToken}, {lost, std::nullopt}})); }, true,
         {inFile, lost}, {}},
        {"a whole one with a session whose holder cannot be told",
         [&] {
             HolderToken told{0xEE};
             fs::create_directory(copiesFolder(file) / holderName(told));
             writeBytes(stray, encodeHeldSessions({{lost, told}}));
         },
         true, {inFile, lost}, {}},
        {"one cut short", [&] {
             const Bytes whole = encodeOpenSessions({lost});
             writeBytes(stray, Bytes(whole.begin(), whole.end() - 1));
         }, true, {inFile}, {}},
        {"one of the holders' file", [&] { writeBytes(strayHolders, encodeHolders({{*otherToken, lost}})); }, true,
         {inFile}, {}},
        {"a symbolic link of that name", [&] {
             writeBytes(dir / "target", encodeOpenSessions({lost}));
             fs::create_symlink(dir / "target", stray);
         }, true, {inFile}, {stray}},
        {"the lock held by another", [&] {
             writeBytes(stray, encodeOpenSessions({lost}));
             heldLock = ::open((file.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
             ASSERT_EQ(::flock(heldLock, LOCK_EX), 0);
         }, false, {inFile}, {stray}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeOpenSessionsFile(file, {inFile}));
        c.make();
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(bool(recoverInterruptedWrites(file, {std::chrono::milliseconds(200), {}, {}, {}})), c.done);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000)) << "the lock was waited for";
        EXPECT_EQ(readOpenSessionsFile(file), c.after);
        std::vector<fs::path> left;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename().string().rfind(".open-map-sessions.", 0) == 0) left.push_back(e.path());
        EXPECT_EQ(left, c.left);
        if (heldLock >= 0) ::close(heldLock);
        heldLock = -1;
        for (const auto& p : {stray, strayHolders, dir / "target", copiesFolder(file) / holderName({0xEE})})
            fs::remove(p);
    }
    // The file's path a symbolic link: what the interrupted write held cannot be kept, so it stays.
    fs::remove(file);
    writeBytes(dir / "target", encodeOpenSessions({inFile}));
    fs::create_symlink(dir / "target", file);
    writeBytes(stray, encodeOpenSessions({lost}));
    EXPECT_FALSE(recoverInterruptedWrites(file, {std::chrono::milliseconds(200), {}, {}, {}}));
    EXPECT_TRUE(fs::exists(stray));
    fs::remove_all(dir);
}
