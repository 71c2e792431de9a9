/*
 * Tells running copies of the program from ended ones by file locks in the copies folder.
 * SessionHolder makes this copy's token once, then creates and locks the file named after it, and
 * keeps both descriptors open until its destructor. HolderProbe opens the folder once and tests
 * other tokens by trying to lock their files, remembering each answer. The two sides can meet on
 * one file, so the claim checks after locking that its file still has a name, and the probe
 * removes a file only while holding its lock.
 */
#include "remote/controller/SessionHolder.h"

#include "platform/UserNotice.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace qz::varnelcore::tools::remote {

namespace {

// Tries to lock a file just made: another copy's look may hold it for a
// moment (and, finding it unlocked, remove it, so it is made again).
constexpr int kClaimAttempts = 8;

int openFolder(const std::filesystem::path& folder) {
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// getrandom may be interrupted or give fewer bytes than asked, so the loop goes on from what it
// has; on failure errno is left for claim's message.
bool randomToken(HolderToken& token) {
    size_t got = 0;
    while (got < token.size()) {
        const ssize_t n = ::getrandom(token.data() + got, token.size() - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += size_t(n);
    }
    return true;
}

}  // namespace

std::filesystem::path copiesFolder(const std::filesystem::path& file) { return file.string() + ".copies"; }

std::string holderName(const HolderToken& token) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name;
    for (const uint8_t b : token) {
        name += kHex[b >> 4];
        name += kHex[b & 15];
    }
    return name;
}

// Capital digits are refused so that each token has exactly one name: state() opens the name
// holderName builds, and a file spelled otherwise would not be found under it. "a7" gives 10 << 4
// | 7 = 167, and holderName turns 167 back into "a7".
std::optional<HolderToken> holderOfName(std::string_view name) {
    HolderToken token{};
    if (name.size() != 2 * token.size()) return std::nullopt;
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    for (size_t i = 0; i < token.size(); ++i) {
        const int hi = digit(name[2 * i]), lo = digit(name[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        token[i] = uint8_t(hi << 4 | lo);
    }
    return token;
}

SessionHolder::SessionHolder(std::filesystem::path file) : _file(std::move(file)) {}

SessionHolder::~SessionHolder() {
    if (_fd >= 0) {
        // Gone before the lock goes: no look finds it ended and in the way.
        ::unlinkat(_folder, holderName(*_token).c_str(), 0);
        ::close(_fd);
    }
    if (_folder >= 0) ::close(_folder);
}

std::optional<HolderToken> SessionHolder::token() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _token;
}

bool SessionHolder::held() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _fd >= 0;
}

// Called under _lock with _token set. On failure `failed` and errno together describe the cause
// for claim's message, and _folder is closed again, so the next claim opens the folder afresh.
bool SessionHolder::_lockFileLocked(const char*& failed) {
    const std::filesystem::path folder = copiesFolder(_file);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        failed = "cannot make";
        return false;
    }
    if (_folder < 0) _folder = openFolder(folder);
    if (_folder < 0) {
        failed = "cannot open (a symbolic link is not followed)";
        return false;
    }
    const std::string name = holderName(*_token);
    for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
        const int fd = ::openat(_folder, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            failed = "cannot make a file in";
            break;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            errno = EEXIST;
            failed = "finds something else than its file in";
            break;
        }
        // Locked while it still stands under its name: one found unlocked
        // meanwhile may have been taken for an ended copy's and removed.
        const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        // Kept at once, because the fstat and close that follow may change errno.
        const int error = errno;
        // A link count of 0 means that a probe removed the file between the open and the lock.
        // Such a lock is worthless, as nobody can find the file by name, so the next attempt
        // creates a new one.
        if (locked && ::fstat(fd, &st) == 0 && st.st_nlink > 0) {
            _fd = fd;
            return true;
        }
        ::close(fd);
        if (!locked && error != EWOULDBLOCK && error != EINTR) {
            errno = error;
            failed = "cannot lock a file in";
            break;
        }
        // Held by another copy's look for a moment, or removed by one: again.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Names a cause in case this was the last attempt; after eight of them the pauses add up
        // to about 8 ms.
        errno = EAGAIN;
        failed = "cannot lock a file in";
    }
    const int error = errno;
    ::close(_folder);
    _folder = -1;
    errno = error;
    return false;
}

// A lock that failed still yields the token, and the next call tries the lock again with the same
// one. Callers who need to know whether the lock is had must ask held().
std::optional<HolderToken> SessionHolder::claim() {
    std::lock_guard<std::mutex> guard(_lock);
    if (_fd >= 0) return _token;
    if (!_token) {
        HolderToken token{};
        if (!randomToken(token)) {
            _failure = std::string("no random token for this copy of the program (") + std::strerror(errno) + ")";
            return std::nullopt;
        }
        _token = token;
    }
    const char* failed = "";
    if (_lockFileLocked(failed)) return _token;
    _failure = std::string(failed) + " " + copiesFolder(_file).string() + " (" + std::strerror(errno) + ")";
    return _token;
}

void SessionHolder::tellIfNotHeld() const {
    std::lock_guard<std::mutex> guard(_lock);
    if (_fd >= 0 || _failure.empty()) return;
    platform::tellUser("session-holder " + _file.string(),
                       "cannot mark the open device map sessions of this copy of the program as its own: " + _failure +
                           "; another copy of the program may end them while this one runs, once it can tell that "
                           "this one does not; they are still kept in " + _file.string());
}

HolderProbe::HolderProbe(const std::filesystem::path& file) : _fd(openFolder(copiesFolder(file))) {
    // Only ENOENT proves that there is no folder. Any other error leaves it Broken, where state()
    // answers Untold and othersRun() true.
    if (_fd >= 0) _folder = Folder::Open;
    else _folder = errno == ENOENT ? Folder::Missing : Folder::Broken;
}

HolderProbe::~HolderProbe() {
    if (_fd >= 0) ::close(_fd);
}

// The first answer for a token stands for this probe's life, even if the copy ends later; a fresh
// look needs a new probe. flock locks belong to the open file, not the process, so this copy's own
// locked file also reads as Runs.
HolderState HolderProbe::state(const HolderToken& token) {
    const auto seen = std::find_if(_seen.begin(), _seen.end(), [&token](const auto& s) { return s.first == token; });
    if (seen != _seen.end()) return seen->second;
    HolderState state = HolderState::Untold;
    if (_folder == Folder::Missing) state = HolderState::Ended;  // no copy has a file there
    if (_folder == Folder::Open) {
        const std::string name = holderName(token);
        // O_NONBLOCK keeps the open from hanging should the name belong to a FIFO; the regular
        // file check then leaves it Untold.
        const int fd = ::openat(_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        struct stat st {};
        if (fd < 0) {
            if (errno == ENOENT) state = HolderState::Ended;
        } else if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            // A shared lock: looks of several copies at once all see an ended copy ended.
            if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
                // Removed before the close lets the lock go, so a copy claiming this file
                // meanwhile either fails to lock it or sees its link count at 0, and makes a new
                // one.
                state = HolderState::Ended;
                ::unlinkat(_fd, name.c_str(), 0);
            } else if (errno == EWOULDBLOCK) {
                state = HolderState::Runs;
            }
        }
        if (fd >= 0) ::close(fd);
    }
    _seen.push_back({token, state});
    return state;
}

std::optional<std::vector<HolderToken>> HolderProbe::_tokens() {
    if (_folder == Folder::Missing) return std::vector<HolderToken>{};
    if (_folder == Folder::Broken) return std::nullopt;
    // closedir closes the descriptor it was given, so it gets a duplicate and _fd stays usable.
    // Both share one read position, which is why the listing is rewound first.
    const int fd = ::dup(_fd);
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!dir) {
        if (fd >= 0) ::close(fd);
        return std::nullopt;
    }
    ::rewinddir(dir);
    std::vector<HolderToken> tokens;
    // readdir returns null both at the end and on an error; only errno tells them apart. A listing
    // cut short counts as unreadable, since it could hide a running copy.
    errno = 0;
    while (const dirent* entry = ::readdir(dir))
        if (const auto token = holderOfName(entry->d_name)) tokens.push_back(*token);
    const bool clean = errno == 0;
    ::closedir(dir);
    if (!clean) return std::nullopt;
    return tokens;
}

// A missing folder gives an empty list and so false. The search stops at the first copy that may
// run, so files of ended copies after it are not removed here; sweep() goes through them all.
bool HolderProbe::othersRun(const std::optional<HolderToken>& mine) {
    const auto tokens = _tokens();
    if (!tokens) return true;
    return std::any_of(tokens->begin(), tokens->end(),
                       [&](const HolderToken& t) { return !(mine && t == *mine) && running(t); });
}

void HolderProbe::sweep() {
    if (const auto tokens = _tokens())
        for (const HolderToken& token : *tokens) state(token);
}

}  // namespace qz::varnelcore::tools::remote
