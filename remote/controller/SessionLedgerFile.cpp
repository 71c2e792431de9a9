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
constexpr size_t kMaxIdBytes = 16;
constexpr size_t kHeadBytes = sizeof kMagic + 2 + 4;
constexpr size_t kMinBeginReply = kTicketBytes;
// No sound file is larger: every session at its longest.
constexpr uint64_t kMaxFileBytes = kHeadBytes + kMaxOpenSessions * (1 + kMaxIdBytes + 1 + 255 + 2 + 2 + kMaxBeginReply);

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
        if (n == 0) return true;  // an empty field: `out` may be null (an empty vector's data)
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
    std::vector<uint8_t> out(kMagic, kMagic + sizeof kMagic);
    put16(out, kFormat);
    // What cannot be read back is not written; of the rest, the newest
    // kMaxOpenSessions (the last ones) stay.
    std::vector<const OpenSession*> sound;
    for (const OpenSession& s : sessions)
        if (printableHost(s.device.host) && s.device.host.size() <= 255 && s.device.port != 0 &&
            s.device.id.size() <= kMaxIdBytes && s.beginReply.size() >= kMinBeginReply &&
            s.beginReply.size() <= kMaxBeginReply)
            sound.push_back(&s);
    if (sound.size() > kMaxOpenSessions) {
        const auto oldest = sound.begin() + std::ptrdiff_t(sound.size() - kMaxOpenSessions);
        if (dropped) dropped->assign(sound.begin(), oldest);
        sound.erase(sound.begin(), oldest);
    }
    const uint32_t count = uint32_t(sound.size());
    put16(out, uint16_t(count));
    put16(out, uint16_t(count >> 16));
    for (const OpenSession* s : sound) {
        out.push_back(uint8_t(s->device.id.size()));
        out.insert(out.end(), s->device.id.begin(), s->device.id.end());
        out.push_back(uint8_t(s->device.host.size()));
        out.insert(out.end(), s->device.host.begin(), s->device.host.end());
        put16(out, s->device.port);
        put16(out, uint16_t(s->beginReply.size()));
        out.insert(out.end(), s->beginReply.begin(), s->beginReply.end());
    }
    return out;
}

std::optional<std::vector<OpenSession>> decodeOpenSessions(const std::vector<uint8_t>& bytes, std::string& why) {
    Cursor in(bytes);
    char magic[sizeof kMagic];
    uint16_t format = 0;
    uint32_t count = 0;
    if (!in.take(magic, sizeof magic) || std::memcmp(magic, kMagic, sizeof kMagic) != 0) {
        why = "not a file of open map sessions";
        return std::nullopt;
    }
    if (!in.take16(format) || (format != kFormat && format != kFormatWithoutIds)) {
        why = "an unknown format";
        return std::nullopt;
    }
    if (!in.take32(count) || count > kMaxOpenSessions) {
        why = "damaged: a session count beyond " + std::to_string(kMaxOpenSessions);
        return std::nullopt;
    }
    std::vector<OpenSession> sessions(count);
    for (OpenSession& s : sessions) {
        uint8_t idLength = 0;
        if (format == kFormat) {
            if (!in.take(&idLength, 1) || idLength > kMaxIdBytes || idLength > in.left()) {
                why = "damaged: a device id of a length that cannot be";
                return std::nullopt;
            }
            s.device.id.resize(idLength);
            in.take(s.device.id.data(), idLength);
        }
        uint8_t hostLength = 0;
        uint16_t replyLength = 0;
        if (!in.take(&hostLength, 1) || hostLength == 0 || hostLength > in.left()) {
            why = "damaged: a host cut short";
            return std::nullopt;
        }
        s.device.host.resize(hostLength);
        in.take(s.device.host.data(), hostLength);
        if (!printableHost(s.device.host) || !in.take16(s.device.port) || s.device.port == 0) {
            why = "damaged: a host or port that cannot be";
            return std::nullopt;
        }
        if (!in.take16(replyLength) || replyLength < kMinBeginReply || replyLength > kMaxBeginReply ||
            replyLength > in.left()) {
            why = "damaged: a ticket of a length that cannot be";
            return std::nullopt;
        }
        s.beginReply.resize(replyLength);
        in.take(s.beginReply.data(), replyLength);
    }
    if (in.left() != 0) {
        why = "damaged: bytes after the last session";
        return std::nullopt;
    }
    return sessions;
}

namespace {
// The sessions of a sound file of ours at `file`; empty optional, with the
// reason in `why`, when anything else stands there. A symbolic link is never
// followed: the file is handled the same way whatever stands at its path.
std::optional<std::vector<OpenSession>> readSoundFile(const std::filesystem::path& file, std::string& why) {
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(file, ec);
    if (!ec && std::filesystem::is_symlink(status)) {
        why = "a symbolic link, neither read nor written through";
        return std::nullopt;
    }
    if (ec || !std::filesystem::is_regular_file(status)) {
        why = ec ? ec.message() : "not a regular file";
        return std::nullopt;
    }
    const auto size = std::filesystem::file_size(file, ec);
    if (ec || size > kMaxFileBytes) {
        why = ec ? ec.message() : "larger than such a file can be";
        return std::nullopt;
    }
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    // A file that grew since its size was read is not taken in part.
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!in || in.gcount() != std::streamsize(bytes.size()) || in.peek() != std::ifstream::traits_type::eof()) {
        why = "it could not be read whole";
        return std::nullopt;
    }
    return decodeOpenSessions(bytes, why);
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
// The same session: its ticket from the same address; a line without an id
// (an older file) is the same as one that took an id since.
bool sameSession(const OpenSession& a, const OpenSession& b) {
    const SessionDevice &x = a.device, &y = b.device;
    return a.beginReply == b.beginReply && x.host == y.host && x.port == y.port &&
           (x.id.empty() || y.id.empty() || x.id == y.id);
}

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
    }
    ~FileLock() {
        if (_fd >= 0) ::close(_fd);  // releases the lock
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    // Another copy held it past the wait.
    bool busy() const { return _busy; }

private:
    static constexpr std::chrono::milliseconds kLockTryPause{10};
    int _fd = -1;
    bool _busy = false;
};
}  // namespace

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
                                  const LockWait& wait) {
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
    if (inFile && merged == *inFile) return {};
    std::string why;
    if (writeOpenSessionsFile(file, merged, &why)) return {};
    return {FileUpdate::Result::Failed, why};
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

}  // namespace qz::varnelcore::tools::remote
