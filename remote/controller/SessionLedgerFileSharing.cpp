// How copies of the program share the state file of open map sessions:
// the lock, the merge of each copy's changes, the holders, the take-over of
// ended copies' sessions and the recovery of killed writes.
#include "remote/controller/SessionLedgerFile.h"

#include "norg/core/log/LogSource.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

namespace qz::varnelcore::tools::remote {

namespace {

norg::system::util::LogSource s_log("qz.varnelcore.controller.open_sessions");

// The exclusive lock of the copies that share a state file, held for one
// change. The lock file is opened without following a symbolic link; where
// it cannot be opened or locked the change goes on unlocked, logged:
// keeping this copy's sessions matters more than the race with another
// copy. Another copy that holds it is waited for as `wait` says: tried
// without blocking, so that a wait always ends when it should, and less
// often the longer it lasts.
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
        auto pause = std::clamp(wait.firstPause, std::chrono::milliseconds(1), kLockTryMaxPause);
        while (::flock(_fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) continue;
            if (errno != EWOULDBLOCK) {
                s_log.warn("writing %s without its lock: %s: %s", file.c_str(), path.c_str(), std::strerror(errno));
                return;
            }
            const auto now = Clock::now();
            if (now >= giveUpAt || (wait.stop && wait.stop())) {
                _busy = true;
                return;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUpAt - now);
            const auto slice = std::min(pause, std::max(left, std::chrono::milliseconds(1)));
            if (wait.pause) wait.pause(slice);
            else std::this_thread::sleep_for(slice);
            pause = std::min(pause * 2, kLockTryMaxPause);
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
    int _fd = -1;
    bool _held = false;
    bool _busy = false;
};

// Whether another copy may still hold a line: it names a copy that is not
// found ended, or a holder not known while any other copy may run. A line
// no copy holds is free.
bool heldByAnother(const HeldSession& h, HolderProbe& probe, const std::optional<HolderToken>& mine) {
    if (h.holder) return probe.running(*h.holder);
    return h.holderNotKnown && probe.othersRun(mine);
}

std::optional<std::vector<HeldSession>> readForMerge(const std::filesystem::path& file, uint16_t& format) {
    if (nothingAt(file)) {
        format = kOpenSessionsFormat;
        return std::vector<HeldSession>{};
    }
    // What cannot be read is replaced, as at a quit; a symbolic link stays
    // (writeHeldSessions says so).
    std::string why;
    auto inFile = readSoundOpenSessions(file, why, &format);
    std::error_code ec;
    if (!inFile && !std::filesystem::is_symlink(std::filesystem::symlink_status(file, ec)))
        s_log.warn("%s could not be read (%s): this run's sessions take its place", file.c_str(), why.c_str());
    return inFile;
}

}  // namespace

std::vector<HeldSession> mergeOpenSessions(const std::optional<std::vector<HeldSession>>& inFile,
                                           const SessionLedger::FileChanges& changes,
                                           const std::optional<HolderToken>& mine) {
    std::vector<HeldSession> merged;
    if (inFile)
        for (const HeldSession& line : *inFile)
            if (std::none_of(changes.ended.begin(), changes.ended.end(),
                             [&line](const OpenSession& e) { return sameSession(line.session, e); }))
                merged.push_back(line);
    for (const auto& h : changes.held) {
        const auto line = std::find_if(merged.begin(), merged.end(),
                                       [&h](const HeldSession& s) { return sameSession(s.session, h.session); });
        if (line != merged.end()) *line = {h.session, mine};
        else if (!h.inFile || !inFile) merged.push_back({h.session, mine});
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
    uint16_t format = 0;
    const auto inFile = readForMerge(file, format);
    // The token goes into the file with the first session this copy holds.
    std::optional<HolderToken> mine;
    if (holder) mine = changes.held.empty() ? holder->token() : holder->claim();
    const std::vector<HeldSession> merged = mergeOpenSessions(inFile, changes, mine);
    if (inFile && merged == *inFile) return {};
    std::string why;
    if (!writeHeldSessions(file, merged, &why)) return {FileUpdate::Result::Failed, why};
    if (inFile && format < kOpenSessionsFormat) removeOlderHolders(file);
    if (holder && !changes.held.empty()) holder->tellIfNotHeld();
    return {};
}

SessionsByHolder sessionsOfEndedCopies(const std::filesystem::path& file, const std::optional<HolderToken>& mine,
                                       std::string* why) {
    SessionsByHolder found;
    if (nothingAt(file)) return found;
    std::string reason;
    const auto sessions = readSoundOpenSessions(file, reason);
    if (!sessions) {
        if (why) *why = reason;
        return found;
    }
    HolderProbe probe(file);
    for (const HeldSession& h : *sessions) {
        if (h.holder && mine && *h.holder == *mine) continue;
        if (heldByAnother(h, probe, mine)) ++found.ofRunningCopies;
        else found.ofEndedCopies.push_back(h.session);
    }
    return found;
}

namespace {
// The hidden names ReplacingFile gives a new file of the file or of an
// older version's holders' file until its rename:
// ".<name>.partial-<pid>-<n>". With `tickets`: whether it is one of the
// file's own.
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
    std::vector<HeldSession> recovered;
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
        const auto sessions = readSoundOpenSessions(w.path, why);
        if (!sessions) {
            s_log.info("%s, left by an interrupted write, holds no whole file (%s)", w.path.c_str(), why.c_str());
            continue;
        }
        for (const HeldSession& h : *sessions)
            if (std::none_of(recovered.begin(), recovered.end(),
                             [&h](const HeldSession& r) { return sameSession(r.session, h.session); }))
                recovered.push_back(h);
    }
    if (!recovered.empty()) {
        // The file's sessions, and those of the interrupted writes that are
        // not in it, with their holders; but those of a copy found running:
        // a running copy's is in the file, unless it was ended since. What
        // cannot be told comes back: a ticket is never dropped on a guess.
        uint16_t format = 0;
        const auto inFile = readForMerge(file, format);
        std::vector<HeldSession> merged = inFile ? *inFile : std::vector<HeldSession>{};
        HolderProbe probe(file);
        for (const HeldSession& h : recovered) {
            if (std::any_of(merged.begin(), merged.end(),
                            [&h](const HeldSession& x) { return sameSession(x.session, h.session); }))
                continue;
            if (h.holder && probe.state(*h.holder) == HolderState::Runs) continue;
            s_log.info("a map session on %s, kept only by an interrupted write, goes back into %s",
                       describeDevice(h.session.device).c_str(), file.c_str());
            merged.push_back(h);
        }
        // Removed only once what they held is safe in the file.
        if (std::string why; (!inFile || merged != *inFile) && !writeHeldSessions(file, merged, &why))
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
