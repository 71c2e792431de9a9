#include "remote/controller/SessionHolder.h"

#include "norg/core/log/LogSource.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qz::varnelcore::tools::remote {

namespace {

norg::system::util::LogSource s_log("qz.varnelcore.controller.open_sessions");

// Tries with new tokens: another copy may find a file just made, not yet
// locked, ended and remove it.
constexpr int kClaimAttempts = 8;

int openFolder(const std::filesystem::path& folder) {
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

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
        ::unlinkat(_folder, holderName(_token).c_str(), 0);
        ::close(_fd);
    }
    if (_folder >= 0) ::close(_folder);
}

std::optional<HolderToken> SessionHolder::token() const {
    std::lock_guard<std::mutex> guard(_lock);
    if (_fd < 0) return std::nullopt;
    return _token;
}

std::optional<HolderToken> SessionHolder::claim() {
    std::lock_guard<std::mutex> guard(_lock);
    if (_fd >= 0) return _token;
    if (_failed) return std::nullopt;
    const std::filesystem::path folder = copiesFolder(_file);
    const auto fail = [&](const char* what) {
        s_log.warn("sessions of this copy of the program cannot be told from those of a copy that has ended: %s %s: %s",
                   what, folder.c_str(), std::strerror(errno));
        _failed = true;
        if (_folder >= 0) ::close(_folder);
        _folder = -1;
        return std::nullopt;
    };
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail("cannot make");
    _folder = openFolder(folder);
    if (_folder < 0) return fail("cannot open (a symbolic link is not followed)");
    for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
        if (!randomToken(_token)) return fail("no random token for");
        const std::string name = holderName(_token);
        const int fd = ::openat(_folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return fail("cannot make a file in");
        }
        struct stat st {};
        // Locked while it still stands under its name: one found unlocked
        // meanwhile may have been taken for an ended copy's and removed.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0) {
            _fd = fd;
            return _token;
        }
        ::close(fd);
    }
    errno = EAGAIN;
    return fail("cannot lock a file in");
}

HolderProbe::HolderProbe(const std::filesystem::path& file) : _folder(openFolder(copiesFolder(file))) {}

HolderProbe::~HolderProbe() {
    if (_folder >= 0) ::close(_folder);
}

bool HolderProbe::running(const HolderToken& token) {
    const auto seen = std::find_if(_seen.begin(), _seen.end(), [&token](const auto& s) { return s.first == token; });
    if (seen != _seen.end()) return seen->second;
    bool runs = false;
    const std::string name = holderName(token);
    // No file (or a symbolic link, which holds no lock): no copy runs with it.
    const int fd = _folder < 0 ? -1 : ::openat(_folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // A shared lock: looks of several copies at once all see an ended copy ended.
        if (::flock(fd, LOCK_SH | LOCK_NB) == 0) ::unlinkat(_folder, name.c_str(), 0);
        // Any other failure than a lock held: it cannot be told, so it runs.
        else runs = true;
    }
    if (fd >= 0) ::close(fd);
    _seen.push_back({token, runs});
    return runs;
}

void HolderProbe::sweep() {
    if (_folder < 0) return;
    const int fd = ::dup(_folder);
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!dir) {
        if (fd >= 0) ::close(fd);
        return;
    }
    std::vector<HolderToken> tokens;
    while (const dirent* entry = ::readdir(dir))
        if (const auto token = holderOfName(entry->d_name)) tokens.push_back(*token);
    ::closedir(dir);
    for (const HolderToken& token : tokens) running(token);
}

}  // namespace qz::varnelcore::tools::remote
