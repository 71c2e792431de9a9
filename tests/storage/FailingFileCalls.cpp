/*
 * Defines pread, pread64 and fsync so that calls in the test program land here, and makes chosen
 * ones fail with EIO. Other calls go on to the next definition, which dlsym finds with RTLD_NEXT.
 * The two switches are atomic and hold for the whole process, so a test has to turn them off
 * again.
 */
#include "tests/storage/FailingFileCalls.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace storage_test {
namespace {

std::atomic<int64_t> readFailureOffset{-1};
std::atomic<bool> folderFlushFails{false};

bool isA(int fd, mode_t type) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && (st.st_mode & S_IFMT) == type;
}

template <typename Fn>
Fn next(const char* name) {
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

ssize_t readAt(const char* name, int fd, void* buffer, size_t count, off_t offset) {
    using Pread = ssize_t (*)(int, void*, size_t, off_t);
    static const Pread real = next<Pread>(name);
    const int64_t from = readFailureOffset.load();
    // A negative offset turns this off. With 100, reading 40 bytes at 60 passes, but 50 bytes at
    // 60 fails as a whole instead of returning a short count.
    if (from >= 0 && offset + int64_t(count) > from && isA(fd, S_IFREG)) {
        errno = EIO;
        return -1;
    }
    return real(fd, buffer, count, offset);
}

}  // namespace

void failReadsFrom(int64_t offset) { readFailureOffset = offset; }
void failFolderFlush(bool fail) { folderFlushFails = fail; }

}  // namespace storage_test

extern "C" {

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
    return storage_test::readAt("pread", fd, buffer, count, offset);
}
ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
    return storage_test::readAt("pread64", fd, buffer, count, offset);
}

int fsync(int fd) {
    using Fsync = int (*)(int);
    static const Fsync real = storage_test::next<Fsync>("fsync");
    if (storage_test::folderFlushFails.load() && storage_test::isA(fd, S_IFDIR)) {
        errno = EIO;
        return -1;
    }
    return real(fd);
}

}  // extern "C"
