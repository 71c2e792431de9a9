#include "remote/controller/SessionLedgerFile.h"

#include "norg/core/log/LogSource.h"
#include "platform/UserNotice.h"
#include "storage/ReplacingFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>
#include <thread>

namespace qz::varnelcore::tools::remote {

namespace {

norg::system::util::LogSource s_log("qz.varnelcore.controller.open_sessions");

constexpr char kMagic[8] = {'V', 'R', 'N', 'L', 'O', 'P', 'E', 'N'};
constexpr uint16_t kFormatWithoutIds = 1;
constexpr uint16_t kFormat = 2;
constexpr char kHoldersMagic[8] = {'V', 'R', 'N', 'L', 'H', 'E', 'L', 'D'};
constexpr uint16_t kHoldersFormat = 1;
constexpr size_t kMaxIdBytes = 16;
constexpr size_t kHeadBytes = sizeof kMagic + 2 + 4;
constexpr size_t kMinBeginReply = kTicketBytes;
// No sound file is larger: every session at its longest.
constexpr uint64_t kMaxFileBytes = kHeadBytes + kMaxOpenSessions * (1 + kMaxIdBytes + 1 + 255 + 2 + 2 + kMaxBeginReply);
constexpr uint64_t kMaxHoldersBytes = kMaxFileBytes + kMaxOpenSessions * std::tuple_size_v<HolderToken>;

void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

// Reads what is there and no further: every take checks the bytes left.
class Cursor {
public:
    explicit Cursor(const std::vector<uint8_t>& bytes) : _bytes(bytes) {}
    size_t left() const { return _bytes.size() - _at; }
    bool take(void* out, size_t n) {
        if (n > left()) return false;
        if (n == 0) return true;  // an empty field: `out` may be null (an empty vector's data), which memcpy must not get
        std::memcpy(out, _bytes.data() + _at, n);
        _at += n;
        return true;
    }
    bool take16(uint16_t& v) {
        uint8_t b[2];
        if (!take(b, 2)) return false;
        v = uint16_t(b[0] | (b[1] << 8));
        return true;
    }
    bool take32(uint32_t& v) {
        uint16_t lo = 0, hi = 0;
        if (!take16(lo) || !take16(hi)) return false;
        v = uint32_t(lo) | (uint32_t(hi) << 16);
        return true;
    }

private:
    const std::vector<uint8_t>& _bytes;
    size_t _at = 0;
};

bool printableHost(const std::string& host) {
    for (const char c : host)
        if (c <= ' ' || c > '~') return false;
    return !host.empty();
}

// Whether a session can be written so that it reads back.
bool writable(const OpenSession& s) {
    return printableHost(s.device.host) && s.device.host.size() <= 255 && s.device.port != 0 &&
           s.device.id.size() <= kMaxIdBytes && s.beginReply.size() >= kMinBeginReply &&
           s.beginReply.size() <= kMaxBeginReply;
}

void putHead(std::vector<uint8_t>& out, const char (&magic)[8], uint16_t format, size_t count) {
    out.insert(out.end(), magic, magic + sizeof magic);
    put16(out, format);
    put16(out, uint16_t(count));
    put16(out, uint16_t(count >> 16));
}

// One session as format 2 writes it.
void putSession(std::vector<uint8_t>& out, const OpenSession& s) {
    out.push_back(uint8_t(s.device.id.size()));
    out.insert(out.end(), s.device.id.begin(), s.device.id.end());
    out.push_back(uint8_t(s.device.host.size()));
    out.insert(out.end(), s.device.host.begin(), s.device.host.end());
    put16(out, s.device.port);
    put16(out, uint16_t(s.beginReply.size()));
    out.insert(out.end(), s.beginReply.begin(), s.beginReply.end());
}

// The head: the magic, a known format (in `format`) and a count within the cap.
bool takeHead(Cursor& in, const char (&magic)[8], uint16_t lowest, uint16_t highest, uint16_t& format, uint32_t& count,
              std::string& why) {
    char read[sizeof magic];
    if (!in.take(read, sizeof read) || std::memcmp(read, magic, sizeof magic) != 0) {
        why = "not a file of open map sessions";
        return false;
    }
    if (!in.take16(format) || format < lowest || format > highest) {
        why = "an unknown format";
        return false;
    }
    if (!in.take32(count) || count > kMaxOpenSessions) {
        why = "damaged: a session count beyond " + std::to_string(kMaxOpenSessions);
        return false;
    }
    return true;
}

// One session; `withId`: format 2 and later, which name the device's id.
bool takeSession(Cursor& in, bool withId, OpenSession& s, std::string& why) {
    uint8_t idLength = 0;
    if (withId) {
        if (!in.take(&idLength, 1) || idLength > kMaxIdBytes || idLength > in.left()) {
            why = "damaged: a device id of a length that cannot be";
            return false;
        }
        s.device.id.resize(idLength);
        in.take(s.device.id.data(), idLength);
    }
    uint8_t hostLength = 0;
    uint16_t replyLength = 0;
    if (!in.take(&hostLength, 1) || hostLength == 0 || hostLength > in.left()) {
        why = "damaged: a host cut short";
        return false;
    }
    s.device.host.resize(hostLength);
    in.take(s.device.host.data(), hostLength);
    if (!printableHost(s.device.host) || !in.take16(s.device.port) || s.device.port == 0) {
        why = "damaged: a host or port that cannot be";
        return false;
    }
    if (!in.take16(replyLength) || replyLength < kMinBeginReply || replyLength > kMaxBeginReply ||
        replyLength > in.left()) {
        why = "damaged: a ticket of a length that cannot be";
        return false;
    }
    s.beginReply.resize(replyLength);
    in.take(s.beginReply.data(), replyLength);
    return true;
}

bool takeEnd(const Cursor& in, std::string& why) {
    if (in.left() == 0) return true;
    why = "damaged: bytes after the last session";
    return false;
}

}  // namespace

std::filesystem::path openSessionsFile() {
    std::filesystem::path folder;
    const char* state = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    const bool homeFolder = home && *home == '/';
    // A relative XDG_STATE_HOME is to be ignored; one the user set is said to be.
    if (state && *state && *state != '/')
        platform::tellRefusedSetting("XDG_STATE_HOME", state, "is not an absolute path",
                                     homeFolder ? "open map sessions are kept under ~/.local/state instead"
                                                : "no state folder is used");
    if (state && *state == '/') folder = state;
    else if (homeFolder) folder = std::filesystem::path(home) / ".local" / "state";
    else {
        platform::tellUser("no state folder",
                           "no state folder: neither XDG_STATE_HOME nor HOME names an absolute folder, so a device map "
                           "session this program leaves open when it quits, is killed or crashes is not kept for the "
                           "next start to end; such a device refuses new map sessions until it ends it itself");
        return {};
    }
    return folder / "varnel" / "open-map-sessions";
}

std::vector<uint8_t> encodeOpenSessions(const std::vector<OpenSession>& sessions, std::vector<const OpenSession*>* dropped) {
    // What cannot be read back is not written; of the rest, the newest
    // kMaxOpenSessions (the last ones) stay.
    std::vector<const OpenSession*> sound;
    for (const OpenSession& s : sessions)
        if (writable(s)) sound.push_back(&s);
    if (sound.size() > kMaxOpenSessions) {
        const auto oldest = sound.begin() + std::ptrdiff_t(sound.size() - kMaxOpenSessions);
        if (dropped) dropped->assign(sound.begin(), oldest);
        sound.erase(sound.begin(), oldest);
    }
    std::vector<uint8_t> out;
    putHead(out, kMagic, kFormat, sound.size());
    for (const OpenSession* s : sound) putSession(out, *s);
    return out;
}

std::optional<std::vector<OpenSession>> decodeOpenSessions(const std::vector<uint8_t>& bytes, std::string& why) {
    Cursor in(bytes);
    uint16_t format = 0;
    uint32_t count = 0;
    if (!takeHead(in, kMagic, kFormatWithoutIds, kFormat, format, count, why)) return std::nullopt;
    std::vector<OpenSession> sessions(count);
    for (OpenSession& s : sessions)
        if (!takeSession(in, format == kFormat, s, why)) return std::nullopt;
    if (!takeEnd(in, why)) return std::nullopt;
    return sessions;
}

std::filesystem::path holdersFile(const std::filesystem::path& file) { return file.string() + ".holders"; }

std::vector<uint8_t> encodeHolders(const std::vector<HeldSession>& held) {
    // As the file keeps them: the newest kMaxOpenSessions that read back.
    std::vector<const HeldSession*> sound;
    for (const HeldSession& h : held)
        if (writable(h.session)) sound.push_back(&h);
    if (sound.size() > kMaxOpenSessions) sound.erase(sound.begin(), sound.end() - std::ptrdiff_t(kMaxOpenSessions));
    std::vector<uint8_t> out;
    putHead(out, kHoldersMagic, kHoldersFormat, sound.size());
    for (const HeldSession* h : sound) {
        out.insert(out.end(), h->holder.begin(), h->holder.end());
        putSession(out, h->session);
    }
    return out;
}

std::optional<std::vector<HeldSession>> decodeHolders(const std::vector<uint8_t>& bytes, std::string& why) {
    Cursor in(bytes);
    uint16_t format = 0;
    uint32_t count = 0;
    if (!takeHead(in, kHoldersMagic, kHoldersFormat, kHoldersFormat, format, count, why)) return std::nullopt;
    std::vector<HeldSession> held(count);
    for (HeldSession& h : held) {
        if (!in.take(h.holder.data(), h.holder.size())) {
            why = "damaged: a holder cut short";
            return std::nullopt;
        }
        if (!takeSession(in, true, h.session, why)) return std::nullopt;
    }
    if (!takeEnd(in, why)) return std::nullopt;
    return held;
}

namespace {
// The whole of a small regular file at `path`; empty optional, with the
// reason in `why`, when anything else stands there or it is larger than
// `maxBytes`. A symbolic link is never followed: the file is handled the
// same way whatever stands at its path.
std::optional<std::vector<uint8_t>> readSmallFile(const std::filesystem::path& path, uint64_t maxBytes,
                                                  std::string& why) {
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(path, ec);
    if (!ec && std::filesystem::is_symlink(status)) {
        why = "a symbolic link, neither read nor written through";
        return std::nullopt;
    }
    if (ec || !std::filesystem::is_regular_file(status)) {
        why = ec ? ec.message() : "not a regular file";
        return std::nullopt;
    }
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size > maxBytes) {
        why = ec ? ec.message() : "larger than such a file can be";
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    // A file that grew since its size was read is not taken in part.
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!in || in.gcount() != std::streamsize(bytes.size()) || in.peek() != std::ifstream::traits_type::eof()) {
        why = "it could not be read whole";
        return std::nullopt;
    }
    return bytes;
}

// The sessions of a sound file of ours at `file`; empty optional, with the
// reason in `why`, when anything else stands there.
std::optional<std::vector<OpenSession>> readSoundFile(const std::filesystem::path& file, std::string& why) {
    const auto bytes = readSmallFile(file, kMaxFileBytes, why);
    return bytes ? decodeOpenSessions(*bytes, why) : std::nullopt;
}

bool nothingAt(const std::filesystem::path& file) {
    std::error_code ec;
    return !std::filesystem::exists(std::filesystem::symlink_status(file, ec));
}
}  // namespace

std::vector<OpenSession> readOpenSessionsFile(const std::filesystem::path& file) {
    if (nothingAt(file)) return {};
    std::string why;
    auto sessions = readSoundFile(file, why);
    if (!sessions) {
        s_log.warn("ignoring %s: %s", file.c_str(), why.c_str());
        return {};
    }
    // Each start names them: a device that never comes back keeps its
    // sessions here until newer ones push them out.
    for (const OpenSession& s : *sessions)
        s_log.info("a map session a quit left open on %s is ended at the next link to that device",
                   describeDevice(s.device).c_str());
    return std::move(*sessions);
}

namespace {
// The exclusive lock of the copies that share a state file, held for one
// change. The lock file is opened without following a symbolic link; where
// it cannot be opened or locked the change goes on unlocked, logged:
// keeping this copy's sessions matters more than the race with another
// copy. Another copy that holds it is waited for as `wait` says: tried
// without blocking, so that a wait always ends when it should.
class FileLock {
public:
    FileLock(const std::filesystem::path& file, const LockWait& wait) {
        using Clock = std::chrono::steady_clock;
        const std::string path = file.string() + ".lock";
        _fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (_fd < 0) {
            s_log.warn("writing %s without its lock: %s: %s", file.c_str(), path.c_str(), std::strerror(errno));
            return;
        }
        const auto giveUpAt = wait.most ? Clock::now() + *wait.most : Clock::time_point::max();
        while (::flock(_fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) continue;
            if (errno != EWOULDBLOCK) {
                s_log.warn("writing %s without its lock: %s: %s", file.c_str(), path.c_str(), std::strerror(errno));
                return;
            }
            if (Clock::now() >= giveUpAt || (wait.stop && wait.stop())) {
                _busy = true;
                return;
            }
            std::this_thread::sleep_for(kLockTryPause);
        }
        _held = true;
    }
    ~FileLock() {
        if (_fd >= 0) ::close(_fd);  // releases the lock
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    // Had: no other copy writes meanwhile.
    bool held() const { return _held; }
    // Another copy held it past the wait.
    bool busy() const { return _busy; }

private:
    static constexpr std::chrono::milliseconds kLockTryPause{10};
    int _fd = -1;
    bool _held = false;
    bool _busy = false;
};

// Writes the holders' file, or removes it (only a sound one) when it names
// none; never through a symbolic link. Not flushed: see the header.
bool writeHolders(const std::filesystem::path& file, const std::vector<HeldSession>& held) {
    const std::filesystem::path path = holdersFile(file);
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(path, ec);
    if (std::filesystem::is_symlink(status)) {
        s_log.warn("leaving %s alone: a symbolic link, neither read nor written through", path.c_str());
        return false;
    }
    if (held.empty()) {
        if (!std::filesystem::exists(status)) return true;
        std::string why;
        const auto bytes = readSmallFile(path, kMaxHoldersBytes, why);
        if (!bytes || !decodeHolders(*bytes, why)) {
            s_log.warn("leaving %s alone: %s", path.c_str(), why.c_str());
            return false;
        }
        std::filesystem::remove(path, ec);
        return !ec;
    }
    const std::vector<uint8_t> bytes = encodeHolders(held);
    slam::storage::ReplacingFile out(path.string());
    out.setFlushed(false);
    if (!out.open() || !out.write(bytes.data(), bytes.size()) || !out.commit()) {
        s_log.warn("could not name this copy of the program as the holder of its map sessions in %s: %s", path.c_str(),
                   out.failureText().c_str());
        return false;
    }
    return true;
}

// The copy the holders' file names for `s`; null when it names none.
const HeldSession* holderOf(const std::vector<HeldSession>& held, const OpenSession& s) {
    const auto h = std::find_if(held.begin(), held.end(), [&s](const HeldSession& x) { return sameSession(x.session, s); });
    return h == held.end() ? nullptr : &*h;
}

// Who holds each session of `merged`, the file as it is about to be: this
// copy (`mine`) the sessions it holds, the holders named before the rest.
// Sessions `leaving` the file keep the holder named before, whoever it is.
std::vector<HeldSession> holdersAfter(const std::vector<OpenSession>& merged, const std::vector<OpenSession>& leaving,
                                      const std::vector<HeldSession>& before, const SessionLedger::FileChanges& changes,
                                      const std::optional<HolderToken>& mine) {
    std::vector<HeldSession> after;
    for (const OpenSession& line : merged) {
        const HeldSession* named = holderOf(before, line);
        const auto held = [&line](const SessionLedger::FileChanges::Held& h) { return sameSession(h.session, line); };
        if (mine && std::any_of(changes.held.begin(), changes.held.end(), held)) after.push_back({*mine, line});
        else if (named && !(mine && named->holder == *mine)) after.push_back({named->holder, line});
    }
    for (const OpenSession& line : leaving)
        if (const HeldSession* named = holderOf(before, line)) after.push_back({named->holder, line});
    return after;
}
}  // namespace

std::vector<HeldSession> readHolders(const std::filesystem::path& file) {
    const std::filesystem::path path = holdersFile(file);
    if (nothingAt(path)) return {};
    std::string why;
    const auto bytes = readSmallFile(path, kMaxHoldersBytes, why);
    auto held = bytes ? decodeHolders(*bytes, why) : std::nullopt;
    if (!held) {
        s_log.warn("ignoring %s: %s; its sessions count as those of copies that have ended", path.c_str(), why.c_str());
        return {};
    }
    return std::move(*held);
}

SessionsByHolder sessionsOfEndedCopies(const std::filesystem::path& file, const std::optional<HolderToken>& mine,
                                       std::string* why) {
    SessionsByHolder found;
    if (nothingAt(file)) return found;
    std::string reason;
    const auto sessions = readSoundFile(file, reason);
    if (!sessions) {
        if (why) *why = reason;
        return found;
    }
    const std::vector<HeldSession> held = readHolders(file);
    HolderProbe probe(file);
    for (const OpenSession& s : *sessions) {
        const HeldSession* h = holderOf(held, s);
        if (h && mine && h->holder == *mine) continue;
        if (h && probe.running(h->holder)) ++found.ofRunningCopies;
        else found.ofEndedCopies.push_back(s);
    }
    return found;
}

std::vector<OpenSession> mergeOpenSessions(const std::optional<std::vector<OpenSession>>& inFile,
                                           const SessionLedger::FileChanges& changes) {
    std::vector<OpenSession> merged;
    if (inFile)
        for (const OpenSession& s : *inFile)
            if (std::none_of(changes.ended.begin(), changes.ended.end(),
                             [&s](const OpenSession& e) { return sameSession(s, e); }))
                merged.push_back(s);
    for (const auto& h : changes.held) {
        const auto line = std::find_if(merged.begin(), merged.end(),
                                       [&h](const OpenSession& s) { return sameSession(s, h.session); });
        if (line != merged.end()) *line = h.session;
        else if (!h.inFile || !inFile) merged.push_back(h.session);
    }
    return merged;
}

FileUpdate updateOpenSessionsFile(const std::filesystem::path& file, const SessionLedger::FileChanges& changes,
                                  SessionHolder* holder, const LockWait& wait) {
    std::error_code ec;
    // No folder, nothing in it: only sessions to add make one.
    if (!std::filesystem::exists(file.parent_path(), ec)) {
        if (std::none_of(changes.held.begin(), changes.held.end(), [](const auto& h) { return !h.inFile; }))
            return {};
        std::filesystem::create_directories(file.parent_path(), ec);
        // The state folder is the user's own.
        if (!ec) std::filesystem::permissions(file.parent_path(), std::filesystem::perms::owner_all, ec);
    }
    const FileLock lock(file, wait);
    if (lock.busy()) {
        s_log.info("%s: another copy of the program holds its lock; the change waits", file.c_str());
        return {FileUpdate::Result::LockBusy, "another program holds its lock"};
    }
    std::optional<std::vector<OpenSession>> inFile;
    if (nothingAt(file)) {
        inFile.emplace();
    } else {
        // What cannot be read is replaced, as at a quit; a symbolic link
        // stays (writeOpenSessionsFile says so).
        std::string why;
        inFile = readSoundFile(file, why);
        if (!inFile && !std::filesystem::is_symlink(std::filesystem::symlink_status(file, ec)))
            s_log.warn("%s could not be read (%s): this run's sessions take its place", file.c_str(), why.c_str());
    }
    const std::vector<OpenSession> merged = mergeOpenSessions(inFile, changes);
    const auto write = [&file, &merged]() -> FileUpdate {
        std::string why;
        if (writeOpenSessionsFile(file, merged, &why)) return {};
        return {FileUpdate::Result::Failed, why};
    };
    if (!holder) return inFile && merged == *inFile ? FileUpdate{} : write();
    // A session is named before it reaches the file, and until it has left
    // it: no copy that reads the file (without the lock) finds one of a
    // running copy there without its holder.
    std::vector<OpenSession> leaving;
    if (inFile)
        for (const OpenSession& s : *inFile)
            if (std::none_of(merged.begin(), merged.end(), [&s](const OpenSession& m) { return sameSession(m, s); }))
                leaving.push_back(s);
    const auto mine = changes.held.empty() ? holder->token() : holder->claim();
    const auto before = readHolders(file);
    const auto during = holdersAfter(merged, leaving, before, changes, mine);
    if (during != before) writeHolders(file, during);
    if (inFile && merged == *inFile) return {};
    const FileUpdate update = write();
    if (update && !leaving.empty()) writeHolders(file, holdersAfter(merged, {}, before, changes, mine));
    return update;
}

bool writeOpenSessionsFile(const std::filesystem::path& file, const std::vector<OpenSession>& sessions,
                           std::string* why) {
    const auto failed = [why](std::string text) {
        if (why) *why = std::move(text);
        return false;
    };
    std::error_code ec;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(file, ec))) {
        // Not written through, as it is not read through: the link and what it points to stay.
        if (sessions.empty()) {
            s_log.warn("leaving %s alone: a symbolic link, neither read nor written through", file.c_str());
            return true;
        }
        s_log.warn("could not keep %zu open device map sessions: %s is a symbolic link, neither read nor written through",
                   sessions.size(), file.c_str());
        return failed("it is a symbolic link, neither read nor written through");
    }
    if (sessions.empty()) {
        if (nothingAt(file)) return true;
        // Only a file of ours goes: whatever else stands there is the user's.
        std::string why;
        if (!readSoundFile(file, why)) {
            s_log.warn("leaving %s alone: %s", file.c_str(), why.c_str());
            return true;
        }
        std::filesystem::remove(file, ec);
        if (!ec) return true;
        s_log.warn("could not remove %s: %s", file.c_str(), ec.message().c_str());
        return failed("it could not be removed (" + ec.message() + ")");
    }
    const auto folder = file.parent_path();
    if (!std::filesystem::exists(folder, ec)) {
        std::filesystem::create_directories(folder, ec);
        // The state folder is the user's own.
        if (!ec) std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
    }
    std::vector<const OpenSession*> dropped;
    const std::vector<uint8_t> bytes = encodeOpenSessions(sessions, &dropped);
    for (const OpenSession* s : dropped)
        s_log.warn("%s keeps the newest %zu open map sessions: the oldest, on %s, is no longer kept", file.c_str(),
                   kMaxOpenSessions, describeDevice(s->device).c_str());
    slam::storage::ReplacingFile out(file.string());
    if (!out.open() || !out.write(bytes.data(), bytes.size()) || !out.commit()) {
        s_log.warn("could not keep %zu open device map sessions in %s: %s", sessions.size(), file.c_str(),
                   out.failureText().c_str());
        return failed(out.failureText());
    }
    return true;
}

namespace {
// The hidden names ReplacingFile gives a new file of the file or of its
// holders' file until its rename: ".<name>.partial-<pid>-<n>". With
// `tickets`: whether it is one of the file's own.
struct Interrupted {
    std::filesystem::path path;
    bool tickets = false;
};
std::vector<Interrupted> interruptedWrites(const std::filesystem::path& file) {
    const std::string ofFile = "." + file.filename().string() + ".partial-";
    const std::string ofHolders = "." + holdersFile(file).filename().string() + ".partial-";
    std::vector<Interrupted> found;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(file.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(ofFile, 0) == 0) found.push_back({it->path(), true});
        else if (name.rfind(ofHolders, 0) == 0) found.push_back({it->path(), false});
    }
    return found;
}
}  // namespace

FileUpdate recoverInterruptedWrites(const std::filesystem::path& file, const LockWait& wait) {
    // Looked for first without the lock: most starts find none.
    if (interruptedWrites(file).empty()) return {};
    // Under the lock no write of a copy that runs is under way: whatever
    // stands under such a name is what a killed write left.
    const FileLock lock(file, wait);
    if (lock.busy()) return {FileUpdate::Result::LockBusy, "another program holds its lock"};
    if (!lock.held()) {
        s_log.warn("left what interrupted writes of %s left beside it for the next start: its lock was not had",
                   file.c_str());
        return {FileUpdate::Result::Failed, "its lock could not be had"};
    }
    std::vector<OpenSession> recovered;
    std::vector<std::filesystem::path> gone;
    for (const Interrupted& w : interruptedWrites(file)) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(w.path, ec))) {
            s_log.warn("leaving %s alone: not a regular file", w.path.c_str());
            continue;
        }
        gone.push_back(w.path);
        if (!w.tickets) continue;
        std::string why;
        const auto sessions = readSoundFile(w.path, why);
        if (!sessions) {
            s_log.info("%s, left by an interrupted write, holds no whole file (%s)", w.path.c_str(), why.c_str());
            continue;
        }
        for (const OpenSession& s : *sessions)
            if (std::none_of(recovered.begin(), recovered.end(),
                             [&s](const OpenSession& r) { return sameSession(r, s); }))
                recovered.push_back(s);
    }
    if (!recovered.empty()) {
        // The file's sessions, and those of the interrupted writes that are
        // not in it and that no running copy holds (a running copy's is in
        // the file, unless it was ended since).
        std::string why;
        std::optional<std::vector<OpenSession>> inFile;
        if (nothingAt(file)) inFile.emplace();
        else inFile = readSoundFile(file, why);  // what cannot be read is replaced, as a write does
        std::vector<OpenSession> merged = inFile ? *inFile : std::vector<OpenSession>{};
        const std::vector<HeldSession> held = readHolders(file);
        HolderProbe probe(file);
        for (const OpenSession& s : recovered) {
            if (std::any_of(merged.begin(), merged.end(), [&s](const OpenSession& x) { return sameSession(x, s); }))
                continue;
            if (const HeldSession* h = holderOf(held, s); h && probe.running(h->holder)) continue;
            s_log.info("a map session on %s, kept only by an interrupted write, goes back into %s",
                       describeDevice(s.device).c_str(), file.c_str());
            merged.push_back(s);
        }
        // Removed only once what they held is safe in the file.
        if (std::string why; (!inFile || merged != *inFile) && !writeOpenSessionsFile(file, merged, &why))
            return {FileUpdate::Result::Failed, why};
    }
    for (const auto& path : gone) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        if (ec) s_log.warn("could not remove %s: %s", path.c_str(), ec.message().c_str());
    }
    return {};
}

}  // namespace qz::varnelcore::tools::remote
