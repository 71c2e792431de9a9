#pragma once
// A listener on 127.0.0.1 whose accept queue is full and never drained: the
// kernel drops further connection attempts, so a connect to it neither
// succeeds nor fails until the connecting side gives up.

#include "tests/support/LoopbackPorts.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace varnel::testing {

class StuckListener {
public:
    StuckListener()
    {
        _listener = boundLoopbackSocket(0, _port);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(std::uint16_t(_port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Fill the queue with connections nobody accepts.
        for (int i = 0; i < 4; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            _fillers.push_back(fd);
        }
    }
    ~StuckListener()
    {
        for (int fd : _fillers)
            ::close(fd);
        ::close(_listener);
    }
    StuckListener(const StuckListener&) = delete;
    StuckListener& operator=(const StuckListener&) = delete;

    int port() const { return _port; }

    // How many connects to this port are still waiting for an answer
    // (SYN_SENT in /proc/net/tcp), the queue's own fillers included: a test
    // sees a new attempt arrive by this count growing.
    int waitingConnects() const
    {
        std::ifstream table("/proc/net/tcp");
        std::string line;
        std::getline(table, line); // the column names
        int count = 0;
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            const auto colon = remote.find(':');
            if (colon == std::string::npos || state != "02")
                continue;
            unsigned remotePort = 0;
            if (std::sscanf(remote.c_str() + colon + 1, "%x", &remotePort) == 1 && int(remotePort) == _port)
                ++count;
        }
        return count;
    }

private:
    int _listener = -1;
    int _port = 0;
    std::vector<int> _fillers;
};

} // namespace varnel::testing
