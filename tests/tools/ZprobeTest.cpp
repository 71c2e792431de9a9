// The zprobe program against a device that dies under it: it must say why
// and exit non-zero, and still exit 0 when its command ends normally.
#include "zenoh/Acceptor.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace qz::varnelcore;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

std::filesystem::path binary(const char* name) {
    return varnel::test::binaryDir() / "bin" / name;
}

// A child program with its stdout and stderr in one pipe.
class Child {
public:
    // args points into the strings of argv, which is taken by value so that they stay valid up to
    // the exec.
    explicit Child(std::vector<std::string> argv) {
        int fds[2];
        std::vector<char*> args;  // built before fork: the child only calls exec
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        // Both pipe ends close at exec, while the copies on 1 and 2 stay open. Children started
        // later therefore do not hold this pipe, and its end is seen when this child is gone. On
        // failure pid_ stays -1 and started() is false.
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        // If exec fails, the child leaves with 127, which wait() then returns as its exit code.
        if (pid_ == 0) {
            ::dup2(fds[1], 1);
            ::dup2(fds[1], 2);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~Child() {
        // A child that wait() has already reaped must not be signalled: its process id may have
        // been reused.
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }
    bool started() const { return pid_ > 0; }
    // Sends the signal only; the process is reaped later by wait() or the destructor.
    void kill() { ::kill(pid_, SIGKILL); }

    // Reads output until it contains `text` or the time is up.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        while (output_.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            // readSome also fails at the end of the output, so a program that ends without
            // printing the text does not use up the limit.
            if (left.count() <= 0 || !readSome(left)) return false;
        }
        return true;
    }
    // The exit code, or -1 when the program did not end in time.
    int wait(std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            // Reading here keeps the child from blocking on a full pipe, and the poll inside
            // serves as the pause between two checks.
            readSome(20ms);
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                // Output written just before the exit may still be in the pipe; it is drained so
                // that output() is complete when the code is returned.
                while (readSome(0ms)) {
                }
                // A signal is reported the way a shell does it: SIGKILL, 9, gives 137.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
        }
        return -1;
    }
    const std::string& output() const { return output_; }

private:
    bool readSome(std::chrono::milliseconds limit) {
        pollfd p{out_, POLLIN, 0};
        // A limit of 0 only looks and does not wait. A closed pipe also wakes poll; read then
        // returns 0 and the result is false.
        if (::poll(&p, 1, int(limit.count())) <= 0) return false;
        char buf[4096];
        const ssize_t n = ::read(out_, buf, sizeof buf);
        if (n <= 0) return false;
        output_.append(buf, size_t(n));
        return true;
    }
    pid_t pid_ = -1;
    int out_ = -1;
    bool exited_ = false;
    std::string output_;
};

struct Zprobe : ::testing::Test {
    void SetUp() override {
        if (!std::filesystem::exists(binary("zprobe")) || !std::filesystem::exists(binary("varnel-devicesim")))
            GTEST_SKIP() << "zprobe or varnel-devicesim not built under " << binary("");
    }
};

}  // namespace

TEST_F(Zprobe, SubExitsZeroAtItsCountAndNonZeroWithTheReasonWhenTheDeviceIsKilled) {
    Child device({binary("varnel-devicesim").string(), "--port", "0", "--no-images"});
    ASSERT_TRUE(device.started());
    ASSERT_TRUE(device.waitForOutput("(seed", 10s)) << device.output();
    // With port 0 the locator is known only from what the device prints: the text from tcp/ up to
    // the next space. The output is cut without another read, hence the wait above.
    const auto at = device.output().find("tcp/");
    const std::string locator = device.output().substr(at, device.output().find(' ', at) - at);

    Child counted({binary("zprobe").string(), "sub", locator, "vslam/tracked_frame", "--count", "3", "--time", "20000"});
    EXPECT_EQ(counted.wait(20s), 0) << counted.output();
    EXPECT_NE(counted.output().find(" sample(s)"), std::string::npos) << counted.output();  // 3 or a few more
    EXPECT_EQ(counted.output().find("session ended"), std::string::npos) << counted.output();

    // The count is too high to be reached and the time is 30 s, so an exit within 5 s of the kill
    // comes from the lost session.
    Child sub({binary("zprobe").string(), "sub", locator, "vslam/tracked_frame", "--count", "100000", "--time", "30000"});
    // The first sample proves that the subscription works before the device is killed.
    ASSERT_TRUE(sub.waitForOutput("sample vslam/tracked_frame", 10s)) << sub.output();
    device.kill();
    const auto killed = Clock::now();
    EXPECT_EQ(sub.wait(20s), 1) << sub.output();
    const auto took = Clock::now() - killed;
    EXPECT_LT(took, 5s);  // it would otherwise wait out its 30 s
    EXPECT_NE(sub.output().find("session ended: "), std::string::npos) << sub.output();
    std::printf("zprobe sub ended %lld ms after the device was killed\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
}

TEST_F(Zprobe, GetExitsNonZeroOnlyWhenTheSessionEndsBeforeTheFinalReply) {
    enum class Device { Answers, Silent, DiesBeforeReplying };
    struct Case {
        const char* name;
        Device device;
        const char* timeoutMs;
        int exitCode;
        const char* text;
    };
    // A timeout on a live session is a normal end with exit code 0; only the lost session gives 1.
    const Case cases[] = {
        {"answered", Device::Answers, "20000", 0, "final: 1 reply"},
        {"timed out, session alive", Device::Silent, "1500", 0, "final: 0 replies"},
        {"device dies first", Device::DiesBeforeReplying, "20000", 1, "session ended: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string err;
        auto acceptor = zenoh::Acceptor::start({}, &err);
        ASSERT_TRUE(acceptor) << err;
        std::mutex mu;
        std::vector<std::shared_ptr<zenoh::QueryResponder>> held;
        std::atomic<bool> asked{false};
        acceptor->declareQueryable("probe/**", [&](const zenoh::IncomingQuery& q, std::shared_ptr<zenoh::QueryResponder> r) {
            if (c.device == Device::Answers) {
                // r is released when the callback returns, which lets the final reply go out.
                r->reply(q.key, zenoh::asBytes("yes"));
            } else {
                std::lock_guard lk(mu);
                held.push_back(std::move(r));  // no final reply while held
            }
            // Set after the responder is stored, so the loop below closes the sessions only when
            // the query is really pending.
            asked = true;
        });
        Child get({binary("zprobe").string(), "get", acceptor->locator(), "probe/x", "--timeout", c.timeoutMs});
        if (c.device == Device::DiesBeforeReplying) {
            // Without this wait the sessions could be closed before the program has connected or
            // asked, which would be a different case.
            const auto until = Clock::now() + 10s;
            while (!asked && Clock::now() < until) std::this_thread::sleep_for(5ms);
            acceptor->closeSessions(false);  // as a killed device: no Close message
        }
        EXPECT_EQ(get.wait(20s), c.exitCode) << get.output();
        EXPECT_NE(get.output().find(c.text), std::string::npos) << get.output();
        // Stopped before held is cleared: the callback pushes into held, and the clear takes no
        // lock.
        acceptor->stop();
        held.clear();
    }
}
