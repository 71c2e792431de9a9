#pragma once
// Another program that holds a file's lock (flock) for a while: until
// release(), or `most` at the latest. A lock of flock belongs to the open
// file description, so this open of the lock file, locked here, keeps every
// other open of it out, in this process too, as another process's would.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace varnel::test {

class HeldFileLock {
public:
    HeldFileLock(const std::filesystem::path& lockFile, std::chrono::milliseconds most) {
        std::error_code ignored;
        std::filesystem::create_directories(lockFile.parent_path(), ignored);
        _fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        _held = _fd >= 0 && ::flock(_fd, LOCK_EX) == 0;
        _thread = std::thread([this, most] {
            std::unique_lock<std::mutex> guard(_lock);
            _wake.wait_for(guard, most, [this] { return _released; });
            if (_fd >= 0) ::close(_fd);  // lets the lock go
        });
    }
    ~HeldFileLock() {
        release();
        _thread.join();
    }
    HeldFileLock(const HeldFileLock&) = delete;
    HeldFileLock& operator=(const HeldFileLock&) = delete;

    bool held() const { return _held; }
    void release() {
        {
            std::lock_guard<std::mutex> guard(_lock);
            _released = true;
        }
        _wake.notify_all();
    }

private:
    int _fd = -1;
    bool _held = false;
    std::mutex _lock;
    std::condition_variable _wake;
    bool _released = false;
    std::thread _thread;
};

}  // namespace varnel::test
