#include "storage/ReplacingFile.h"

#include "norg/core/log/LogSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace qz::varnelcore::slam::storage {

namespace {

constexpr int kMaxLinkHops = 40;  // as the kernel's own limit on symbolic link chains

std::atomic<unsigned> stagingCounter{0};
std::atomic<ReplacingFile::FlushHook> flushHook{nullptr};

// fsync, after the test's hook.
int flush(int fd, const std::string& folder) {
    if (const auto hook = flushHook.load()) hook(folder);
    return ::fsync(fd);
}

norg::system::util::LogSource s_log("qz.varnelcore.storage.file");

std::string folderOf(const std::string& path) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    return folder.empty() ? std::string(".") : folder;
}

// The link's target; empty with errno set when it cannot be read.
std::string readLink(const std::string& path) {
    std::vector<char> buffer(256);
    while (true) {
        const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0) return {};
        if (size_t(n) < buffer.size()) return std::string(buffer.data(), size_t(n));
        buffer.resize(buffer.size() * 2);
    }
}

// The file a path names after following its symbolic links (a dangling link
// names the file it would point to); empty with errno set on failure.
std::string followLinks(std::string path) {
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        const std::string link = readLink(path);
        if (link.empty()) return {};
        path = link.front() == '/' ? link : folderOf(path) + "/" + link;
    }
    errno = ELOOP;
    return {};
}

std::string stagingName(const std::string& resolved) {
    const std::string base = std::filesystem::path(resolved).filename().string();
    return folderOf(resolved) + "/." + base + ".partial-" + std::to_string(::getpid()) + "-" +
           std::to_string(stagingCounter.fetch_add(1));
}

}  // namespace

ReplacingFile::ReplacingFile(std::string target) : _target(std::move(target)) {}

void ReplacingFile::setFlushHookForTest(FlushHook hook) { flushHook = hook; }

ReplacingFile::~ReplacingFile() { discard(); }

bool ReplacingFile::fail(const std::string& what, int error) {
    _failure = what + " (" + std::strerror(error) + ")";
    return false;
}

bool ReplacingFile::open() {
    if (_fd >= 0) return true;
    _failure.clear();
    _writeFailed = false;
    if (_target.empty()) return fail("no file name", ENOENT);
    _resolved = followLinks(_target);
    if (_resolved.empty()) return fail("cannot follow the links of " + _target, errno);
    _folder = folderOf(_resolved);

    struct stat old {};
    const bool replacing = ::stat(_resolved.c_str(), &old) == 0;
    if (replacing && S_ISDIR(old.st_mode)) return fail(_resolved + " is a folder", EISDIR);
    if (replacing && !S_ISREG(old.st_mode)) return fail(_resolved + " is not a regular file", EINVAL);

    // The unnamed file needs /proc to be given a name at commit.
    if (::access("/proc/self/fd", X_OK) == 0)
        _fd = ::open(_folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    for (int attempt = 0; _fd < 0 && attempt < 100; ++attempt) {
        const std::string name = stagingName(_resolved);
        _fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (_fd >= 0) _staging = name;
        else if (errno != EEXIST) return fail("cannot create a file in " + _folder, errno);
    }
    if (_fd < 0) return fail("cannot create a file in " + _folder, EEXIST);
    // The replaced file's permission bits; a new file gets the process's default.
    if (replacing && ::fchmod(_fd, old.st_mode & 07777) != 0) {
        const int error = errno;
        discard();
        return fail("cannot keep the permissions of " + _resolved, error);
    }
    return true;
}

bool ReplacingFile::write(const void* data, size_t length) {
    if (_fd < 0 || _writeFailed) return false;
    const char* at = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t n = ::write(_fd, at, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            _writeFailed = true;
            return fail("cannot write the file", n < 0 ? errno : EIO);
        }
        at += n;
        length -= size_t(n);
    }
    return true;
}

bool ReplacingFile::commit() {
    _notDurable = false;
    if (_fd < 0) return false;
    auto undo = [this](const std::string& what, int error) {
        discard();
        return fail(what, error);
    };
    if (_writeFailed) {
        discard();  // the write's reason stays
        return false;
    }
    if (_flushed && flush(_fd, _folder) != 0) return undo("cannot flush the file to the disk", errno);
    if (_staging.empty()) {
        // The unnamed file gets a name beside the target for the rename.
        const std::string self = "/proc/self/fd/" + std::to_string(_fd);
        for (int attempt = 0; _staging.empty(); ++attempt) {
            const std::string name = stagingName(_resolved);
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) _staging = name;
            else if (errno != EEXIST || attempt >= 100) return undo("cannot name the file in " + _folder, errno);
        }
    }
    if (std::rename(_staging.c_str(), _resolved.c_str()) != 0) return undo("cannot replace " + _resolved, errno);
    _staging.clear();
    closeFd();
    if (!_flushed) return true;
    // The rename itself reaches the disk only with the folder. Failing that
    // the file is still in place: the commit holds, but is marked not durable.
    const int folder = ::open(_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool flushed = folder >= 0 && flush(folder, _folder) == 0;
    const int error = errno;
    if (folder >= 0) ::close(folder);
    if (!flushed) {
        fail("cannot flush the folder " + _folder + " to the disk", error);
        s_log.warn("%s: %s is in place but may not survive a power cut", _failure.c_str(), _resolved.c_str());
        _notDurable = true;
    }
    return true;
}

void ReplacingFile::closeFd() {
    if (_fd >= 0) ::close(_fd);
    _fd = -1;
}

void ReplacingFile::discard() {
    closeFd();
    if (!_staging.empty()) ::unlink(_staging.c_str());
    _staging.clear();
}

}  // namespace qz::varnelcore::slam::storage
