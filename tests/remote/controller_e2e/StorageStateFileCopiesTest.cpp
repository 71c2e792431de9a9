// Copies of the program, each in a process of its own, share one state
// folder. A copy ends a session another copy left in the state file only
// when it can end it on that session's own device and can tell that the
// other copy has ended: a copy it cannot tell counts as running.
#include "remote/controller/SessionHolder.h"
#include "remote/controller/SessionLedgerFile.h"
#include "tests/remote/controller_e2e/SavingProgram.h"
#include "tests/remote/controller_e2e/StorageE2E.h"
#include "tests/storage/StorageTestFiles.h"

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace storage_e2e;
using remote::openSessionsFile;
using remote::readOpenSessionsFile;

namespace {

using Bytes = std::vector<uint8_t>;
constexpr auto kPullReply = devicesim::StorageReply::Pull;
// What a copy that cannot make its token's file says.
constexpr const char* kUntold = "another copy of the program may end them while this one runs";

class StorageStateFileCopies : public StorageE2E {
protected:
    // A small map on a device that refuses a new session while one is open,
    // and what an undisturbed save of it gives; this process is not
    // connected to it afterwards.
    void startDevice() {
        start(false, 16 * 1024, smallBusyDevice);
        ASSERT_TRUE(sim);
        whole = stateDir.file("whole.cvcm");
        ASSERT_TRUE(run(kSave, whole).ok) << controller().storageController().lastError();
        client.reset();
    }
    // A fresh state folder for the copies started from now on, never the user's.
    void freshStateHome(const std::string& name) {
        stateHome.reset();  // puts XDG_STATE_HOME back before it is set anew
        home = stateDir.file("state") / name;
        fs::create_directories(home);  // the copies' map files go here too
        stateHome = std::make_unique<StateHomeIn>(home);
        stateFile = openSessionsFile();
    }
    // The begin reply of the one session in the state file.
    void theOneSessionInTheFile(Bytes& beginReply) {
        const auto sessions = readOpenSessionsFile(stateFile);
        ASSERT_EQ(sessions.size(), 1u) << "the saving copy's session is not in the state file";
        beginReply = sessions.front().beginReply;
    }
    // A copy saves on the device (`sim`) and is killed as its first block
    // pull waits; its session stays open on the device. Its begin reply.
    void killMidSave(Bytes& beginReply) {
        sim->holdStorageReplies(kPullReply, true);
        SavingProgram a(*sim, stateDir.file("killed.cvcm"));
        ASSERT_EQ(a.next(), "saving");
        ASSERT_TRUE(waitFor([&] { return sim->heldStorageReplyCount(kPullReply) == 1; }, 30s))
            << "its first block pull never came";
        a.kill();
        sim->holdStorageReplies(kPullReply, false);
        ASSERT_TRUE(sim->storageSessionOpen());
        theOneSessionInTheFile(beginReply);
    }
    // Where on `device`, from its `from`th command on, ends of the session
    // that `beginReply` opened went (the end carries its ticket).
    static std::vector<size_t> endsOf(const devicesim::DeviceSim& device, const Bytes& beginReply, size_t from = 0) {
        std::vector<size_t> at;
        const auto log = device.commands();
        for (size_t i = from; i < log.size(); ++i) {
            const Bytes& p = log[i].second;
            if (log[i].first == kEnd && p.size() >= remote::kTicketBytes &&
                std::equal(p.begin(), p.begin() + remote::kTicketBytes, beginReply.begin()))
                at.push_back(i);
        }
        return at;
    }

    long endsSince(size_t from) const { return commandCount(kEnd, from); }

    TempDir stateDir;
    std::unique_ptr<StateHomeIn> stateHome;
    fs::path home, stateFile, whole;
};

}  // namespace

// A copy is killed during a save on one device; another copy, started
// since, saves on a second device and keeps running. It cannot end the
// killed copy's session (its end goes only to the device that began it), so
// it must not keep it from the copies that can: a new copy's save on the
// first device ends it first and succeeds.
TEST_F(StorageStateFileCopies, ACopyOnAnotherDeviceLeavesAKilledCopysSessionToThoseThatReachItsDevice) {
    ASSERT_NO_FATAL_FAILURE(startDevice());
    devicesim::DeviceSimOptions o = sim->options();
    o.port = 0;
    o.commandPort = 0;
    o.zid = {0x0B, 0x0B};
    std::string err;
    const auto second = devicesim::DeviceSim::start(o, &err);
    ASSERT_TRUE(second) << err;
    ASSERT_NE(second->zid(), sim->zid());

    freshStateHome("two devices");
    Bytes killed;
    ASSERT_NO_FATAL_FAILURE(killMidSave(killed));

    SavingProgram b(*second);
    b.send("connect");
    ASSERT_EQ(b.next(), "connected");
    b.send("save " + (home / "b.cvcm").string());
    ASSERT_EQ(b.next(), "saving");
    EXPECT_EQ(b.next(), "saved") << "the save on the second device";

    SavingProgram c(*sim);
    c.send("connect");
    ASSERT_EQ(c.next(), "connected");
    c.send("save " + (home / "c.cvcm").string());
    ASSERT_EQ(c.next(), "saving");
    EXPECT_EQ(c.next(), "saved") << "the new copy's save on the first device";
    EXPECT_TRUE(readAll(home / "c.cvcm") == readAll(whole)) << "its file differs from an undisturbed save";
    EXPECT_EQ(endsOf(*sim, killed).size(), 1u) << "the killed copy's session was not ended once on its device";
    EXPECT_TRUE(endsOf(*second, killed).empty()) << "the killed copy's end went to the second device";
    EXPECT_FALSE(sim->storageSessionOpen());
    EXPECT_TRUE(c.quit());
    EXPECT_TRUE(b.quit());
}

// A copy connects and stays idle; another copy saves on the same device and
// is killed meanwhile. The idle copy's next save, on the link it kept (no
// connect since), ends the killed copy's session before the begin that
// opens its own, and succeeds.
TEST_F(StorageStateFileCopies, AnIdleCopysSaveEndsTheSessionOfACopyKilledSinceItsConnect) {
    ASSERT_NO_FATAL_FAILURE(startDevice());
    freshStateHome("idle copy");
    SavingProgram b(*sim);
    b.send("connect");
    ASSERT_EQ(b.next(), "connected");
    Bytes killed;
    ASSERT_NO_FATAL_FAILURE(killMidSave(killed));

    const size_t from = sim->commands().size();
    b.send("save " + (home / "b.cvcm").string());
    ASSERT_EQ(b.next(), "saving");
    EXPECT_EQ(b.next(), "saved");
    EXPECT_TRUE(readAll(home / "b.cvcm") == readAll(whole)) << "its file differs from an undisturbed save";
    // The device may have refused a begin as busy before the end went.
    const auto log = sim->commands();
    size_t opening = 0;
    for (size_t i = from; i < log.size(); ++i)
        if (log[i].first == kBegin) opening = i;
    const auto ended = endsOf(*sim, killed, from);
    ASSERT_EQ(ended.size(), 1u) << "the killed copy's session was not ended once";
    EXPECT_LT(ended.front(), opening) << "its end did not go before the begin that opened the idle copy's session";
    EXPECT_FALSE(sim->storageSessionOpen());
    EXPECT_TRUE(b.quit());
}

namespace {

// What stands in the way of telling whether the saving copy runs.
enum class Untold {
    CopiesFolderLink,          // the copies' folder: a symbolic link to a folder
    CopiesFolderDanglingLink,  // ... to nothing
    CopiesFolderFile,          // ... a plain file
    TokenFolder,               // the saving copy's token file, replaced by a folder
    TokenLink,                 // ... by a symbolic link to a regular file
    TokenFifo,                 // ... by a FIFO
    HoldersLink,               // the holders' file beside the state file: a symbolic link to a sound one
    HoldersFolder,             // ... a folder
    HoldersGarbage,            // ... bytes that are no such file
    HoldersCut,                // ... its last byte cut off
};

struct UntoldCase {
    const char* name;
    Untold what;
};

const UntoldCase kUntoldCases[] = {
    {"CopiesFolderIsASymbolicLink", Untold::CopiesFolderLink},
    {"CopiesFolderIsADanglingSymbolicLink", Untold::CopiesFolderDanglingLink},
    {"CopiesFolderIsAPlainFile", Untold::CopiesFolderFile},
    {"TokenFileReplacedByAFolder", Untold::TokenFolder},
    {"TokenFileReplacedByASymbolicLink", Untold::TokenLink},
    {"TokenFileReplacedByAFifo", Untold::TokenFifo},
    {"HoldersFileIsASymbolicLink", Untold::HoldersLink},
    {"HoldersFileIsAFolder", Untold::HoldersFolder},
    {"HoldersFileIsGarbage", Untold::HoldersGarbage},
    {"HoldersFileIsCut", Untold::HoldersCut},
};

void PrintTo(const UntoldCase& c, std::ostream* out) { *out << c.name; }

bool copiesFolderCase(Untold u) {
    return u == Untold::CopiesFolderLink || u == Untold::CopiesFolderDanglingLink || u == Untold::CopiesFolderFile;
}

class StorageStateFileUntoldHolder : public StorageStateFileCopies, public testing::WithParamInterface<UntoldCase> {
protected:
    // Before the saving copy starts: the copies' folder.
    void spoilCopiesFolder(Untold what) {
        if (!copiesFolderCase(what)) return;
        const fs::path copies = remote::copiesFolder(stateFile);
        fs::create_directories(stateFile.parent_path());
        switch (what) {
        case Untold::CopiesFolderLink:
            fs::create_directories(home / "elsewhere");
            fs::create_directory_symlink(home / "elsewhere", copies);
            break;
        case Untold::CopiesFolderDanglingLink: fs::create_directory_symlink(home / "nowhere", copies); break;
        case Untold::CopiesFolderFile: storage_test::writeAll(copies, "not a folder"); break;
        default: break;
        }
    }
    // While it saves, having named itself the holder of its session.
    void spoilWhileSaving(Untold what) {
        switch (what) {
        case Untold::TokenFolder:
        case Untold::TokenLink:
        case Untold::TokenFifo: {
            // Its token's file goes; it keeps its lock on what it opened.
            std::vector<fs::path> tokens;
            for (const auto& e : fs::directory_iterator(remote::copiesFolder(stateFile)))
                if (remote::holderOfName(e.path().filename().string())) tokens.push_back(e.path());
            ASSERT_EQ(tokens.size(), 1u) << "not one token file in the copies' folder";
            const fs::path token = tokens.front();
            fs::remove(token);
            if (what == Untold::TokenFolder) fs::create_directory(token);
            if (what == Untold::TokenLink) {
                storage_test::writeAll(home / "lockable", "");
                fs::create_symlink(home / "lockable", token);
            }
            if (what == Untold::TokenFifo) {
                ASSERT_EQ(::mkfifo(token.c_str(), 0600), 0);
            }
            break;
        }
        case Untold::HoldersLink:
        case Untold::HoldersFolder:
        case Untold::HoldersGarbage:
        case Untold::HoldersCut: {
            // Whatever stands at the holders' file's path, as an older
            // version left it or the saving copy wrote it, is spoilt.
            const fs::path holders = remote::holdersFile(stateFile);
            std::string sound;
            if (fs::is_regular_file(fs::symlink_status(holders))) {
                sound = readAll(holders);
            } else {
                const auto sessions = readOpenSessionsFile(stateFile);
                ASSERT_EQ(sessions.size(), 1u);
                const Bytes named = remote::encodeHolders({{remote::HolderToken{0x5A}, sessions.front()}});
                sound.assign(named.begin(), named.end());
            }
            ASSERT_FALSE(sound.empty());
            fs::remove(holders);
            if (what == Untold::HoldersLink) {
                storage_test::writeAll(home / "holders", sound);
                fs::create_symlink(home / "holders", holders);
            }
            if (what == Untold::HoldersFolder) fs::create_directory(holders);
            if (what == Untold::HoldersGarbage) storage_test::writeAll(holders, std::string(sound.size(), '\xA5'));
            if (what == Untold::HoldersCut) storage_test::writeAll(holders, sound.substr(0, sound.size() - 1));
            break;
        }
        default: break;
        }
    }
};

}  // namespace

// Copy A saves, its block pulls held; copy B starts, connects and tries a
// save, while A cannot be told running: B leaves A's session alone (its own
// begin is refused as busy), and A's save, released, comes out whole with
// its own end the only one. A copy that cannot make its token's file says
// once what that means. Five times each, each time in a fresh state folder.
TEST_P(StorageStateFileUntoldHolder, ACopyThatCannotBeToldEndedKeepsItsSave) {
    const UntoldCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(startDevice());
    const std::string busy = "failed " + std::to_string(int(SessionFailure::DeviceBusy)) + " ";
    for (int round = 1; round <= 5 && !HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round) + " of 5");
        freshStateHome("round " + std::to_string(round));
        ASSERT_NO_FATAL_FAILURE(spoilCopiesFolder(c.what));

        SavingProgram a(*sim);
        a.send("connect");
        ASSERT_EQ(a.next(), "connected");
        const size_t from = sim->commands().size();
        sim->holdStorageReplies(kPullReply, true);
        a.send("save " + (home / "a.cvcm").string());
        ASSERT_EQ(a.next(), "saving");
        // Its first block pull comes once its session is in the state file.
        ASSERT_TRUE(waitFor([&] { return sim->heldStorageReplyCount(kPullReply) == 1; }, 30s))
            << "A's first block pull never came";
        Bytes opened;
        ASSERT_NO_FATAL_FAILURE(theOneSessionInTheFile(opened));
        ASSERT_NO_FATAL_FAILURE(spoilWhileSaving(c.what));

        SavingProgram b(*sim);
        b.send("connect");
        ASSERT_EQ(b.next(), "connected");
        // B's begin waits for its looks at the state file. A begin the device
        // took (it found the device free: A's session ended) waits on its pulls.
        b.send("save " + (home / "b.cvcm").string());
        ASSERT_EQ(b.next(), "saving");
        std::string refused;
        EXPECT_TRUE(waitFor([&] { return !(refused = b.next(0ms)).empty() || endsSince(from) > 0; }, 30s));
        EXPECT_EQ(endsSince(from), 0) << "B ended A's session";
        EXPECT_TRUE(refused.rfind(busy, 0) == 0) << "B's save: \"" << refused << "\"";
        EXPECT_TRUE(sim->storageSessionOpen());

        sim->holdStorageReplies(kPullReply, false);
        EXPECT_EQ(a.next(), "saved");
        EXPECT_TRUE(readAll(home / "a.cvcm") == readAll(whole)) << "A's file differs from an undisturbed save";
        EXPECT_EQ(endsSince(from), 1) << "A's own end, and no other";
        EXPECT_EQ(endsOf(*sim, opened, from).size(), 1u) << "A's session was not ended once";
        EXPECT_TRUE(a.quit());
        EXPECT_TRUE(b.quit());
        if (copiesFolderCase(c.what)) {
            const std::string said = a.errorOutput();
            size_t times = 0;
            for (size_t at = said.find(kUntold); at != std::string::npos; at = said.find(kUntold, at + 1)) ++times;
            EXPECT_EQ(times, 1u) << "A's standard error:\n" << said;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(, StorageStateFileUntoldHolder, testing::ValuesIn(kUntoldCases),
                         [](const testing::TestParamInfo<UntoldCase>& info) { return std::string(info.param.name); });
