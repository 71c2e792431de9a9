#pragma once
// The program under test in a process of its own (the child program
// varnel_save_until_killed), its standard input and output on pipes and its
// standard error kept in memory (and passed on to this process's at the
// end, so that nothing it said, a sanitizer's report included, is lost);
// killed with SIGKILL, or quit by the end of its input. It shares the state
// folder of this process (XDG_STATE_HOME).
#include "tests/remote/controller_e2e/StorageE2E.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace storage_e2e {

class SavingProgram {
public:
    // Connects and saves into `map` at once.
    SavingProgram(const devicesim::DeviceSim& device, const fs::path& map)
        : SavingProgram({std::to_string(device.port()), std::to_string(device.commandPort()), map.string()}) {}
    // Does what send() says, line by line (the child's --steps mode).
    explicit SavingProgram(const devicesim::DeviceSim& device)
        : SavingProgram({"--steps", std::to_string(device.port()), std::to_string(device.commandPort())}) {}
    ~SavingProgram() {
        kill();
        const std::string said = errorOutput();
        std::fwrite(said.data(), 1, said.size(), stderr);
        if (_err >= 0) ::close(_err);
    }
    SavingProgram(const SavingProgram&) = delete;
    SavingProgram& operator=(const SavingProgram&) = delete;

    bool started() const { return _pid > 0; }
    // Whether it still runs (it exits only when it could not start its save).
    bool running() {
        if (_pid > 0 && ::waitpid(_pid, &_status, WNOHANG) != 0) _pid = -1;
        return _pid > 0;
    }
    void kill() {
        closeInput();
        if (_pid > 0) {
            ::kill(_pid, SIGKILL);
            ::waitpid(_pid, nullptr, 0);
            _pid = -1;
        }
        if (_out >= 0) ::close(_out);
        _out = -1;
    }
    // Its input ends: a program in steps quits. True when it exited within
    // `wait`, and cleanly (a sanitizer's report makes its exit status other than 0).
    bool quit(std::chrono::milliseconds wait = 30s) {
        closeInput();
        return waitFor([this] { return !running(); }, wait) && WIFEXITED(_status) && WEXITSTATUS(_status) == 0;
    }
    void send(const std::string& line) {
        const std::string text = line + "\n";
        if (_in >= 0) {
            EXPECT_EQ(::write(_in, text.data(), text.size()), ssize_t(text.size()));
        }
    }
    // The next line it says; "" when none comes within `wait` (with no wait:
    // a line it has said already, if any).
    std::string next(std::chrono::milliseconds wait = 15s) {
        const auto until = std::chrono::steady_clock::now() + wait;
        while (_said.find('\n') == std::string::npos) {
            using std::chrono::duration_cast, std::chrono::milliseconds;
            const auto left = duration_cast<milliseconds>(until - std::chrono::steady_clock::now()).count();
            pollfd p{_out, POLLIN, 0};
            if (_out < 0 || ::poll(&p, 1, int(std::max<long long>(left, 0))) <= 0) return {};
            char buffer[512];
            const ssize_t n = ::read(_out, buffer, sizeof buffer);
            if (n <= 0) return {};
            _said.append(buffer, size_t(n));
        }
        const size_t end = _said.find('\n');
        std::string line = _said.substr(0, end);
        _said.erase(0, end + 1);
        return line;
    }
    // Everything it wrote on its standard error so far (also once it has ended).
    std::string errorOutput() const {
        std::string text;
        char buffer[4096];
        for (ssize_t n; _err >= 0 && (n = ::pread(_err, buffer, sizeof buffer, off_t(text.size()))) > 0;)
            text.append(buffer, size_t(n));
        return text;
    }

private:
    explicit SavingProgram(std::vector<std::string> args) {
        // Standard error goes to memory, not a pipe: a child that logs much
        // never waits for a reader.
        _err = ::memfd_create("varnel-child-stderr", MFD_CLOEXEC);
        int in[2], out[2];
        if (_err < 0 || ::pipe2(in, O_CLOEXEC) != 0) return;
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        ::posix_spawn_file_actions_adddup2(&actions, _err, 2);
        const std::string exe = VARNEL_SAVE_UNTIL_KILLED;
        std::vector<char*> argv{const_cast<char*>(exe.c_str())};
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&_pid, exe.c_str(), &actions, nullptr, argv.data(), environ) != 0) _pid = -1;
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        _in = in[1];
        _out = out[0];
    }
    void closeInput() {
        if (_in >= 0) ::close(_in);
        _in = -1;
    }

    pid_t _pid = -1;
    int _status = -1;  // as waitpid() told it
    int _in = -1, _out = -1, _err = -1;
    std::string _said;
};

}  // namespace storage_e2e
