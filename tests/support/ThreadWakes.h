#pragma once
// How often the threads of this process with a given name were switched
// out (voluntarily or not), from /proc: each wake of a waiting thread
// counts once.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace varnel::test {

inline uint64_t wakesOfThreads(const std::string& name) {
    uint64_t total = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string threadName;
        if (!std::getline(comm, threadName) || threadName != name) continue;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                total += std::stoull(line.substr(line.find(':') + 1));
    }
    return total;
}

}  // namespace varnel::test
