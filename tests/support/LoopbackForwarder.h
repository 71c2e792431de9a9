#pragma once
// One address on 127.0.0.1 in front of devices that take turns behind it, as
// devices swapped behind one fixed address: each connection made to it is
// carried to the port it points at when the connection is made. Pointing it
// elsewhere cuts the connections it carries, as unplugging one device and
// plugging in another does.

#include "tests/support/LoopbackPorts.h"

#include <poll.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace varnel::testing {

class LoopbackForwarder {
public:
    explicit LoopbackForwarder(int target) : _target(target)
    {
        _listener = boundLoopbackSocket(8, _port);
        _accepting = std::thread([this] { _accept(); });
    }
    ~LoopbackForwarder()
    {
        _stop = true;
        ::shutdown(_listener, SHUT_RDWR);
        _accepting.join();
        _cutAll();
        ::close(_listener);
    }
    LoopbackForwarder(const LoopbackForwarder&) = delete;
    LoopbackForwarder& operator=(const LoopbackForwarder&) = delete;

    std::uint16_t port() const { return std::uint16_t(_port); }

    // From now on connections go to `target`; those carried so far are cut.
    void pointAt(int target)
    {
        _target = target;
        _cutAll();
    }

private:
    struct Pipe {
        int a = -1, b = -1;
        std::thread pump;
    };

    void _accept()
    {
        while (!_stop) {
            const int client = ::accept(_listener, nullptr, nullptr);
            if (client < 0)
                continue;
            const int server = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(std::uint16_t(_target.load()));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (_stop || ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                ::close(server);
                ::close(client);
                continue;
            }
            auto pipe = std::make_unique<Pipe>();
            pipe->a = client;
            pipe->b = server;
            pipe->pump = std::thread([client, server] { _pump(client, server); });
            std::lock_guard<std::mutex> guard(_lock);
            _pipes.push_back(std::move(pipe));
        }
    }

    // Until either side closes or the pipe is cut.
    static void _pump(int a, int b)
    {
        char buffer[64 * 1024];
        pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        while (::poll(fds, 2, -1) > 0) {
            for (int i = 0; i < 2; ++i) {
                if (fds[i].revents == 0)
                    continue;
                const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
                if (n <= 0)
                    return _close(a, b);
                for (ssize_t sent = 0; sent < n;) {
                    const ssize_t m = ::send(fds[1 - i].fd, buffer + sent, size_t(n - sent), MSG_NOSIGNAL);
                    if (m <= 0)
                        return _close(a, b);
                    sent += m;
                }
            }
        }
        _close(a, b);
    }
    static void _close(int a, int b)
    {
        ::shutdown(a, SHUT_RDWR);
        ::shutdown(b, SHUT_RDWR);
    }

    void _cutAll()
    {
        std::vector<std::unique_ptr<Pipe>> pipes;
        {
            std::lock_guard<std::mutex> guard(_lock);
            pipes.swap(_pipes);
        }
        for (auto& p : pipes) {
            _close(p->a, p->b);
            p->pump.join();
            ::close(p->a);
            ::close(p->b);
        }
    }

    int _listener = -1;
    int _port = 0;
    std::atomic<int> _target;
    std::atomic<bool> _stop{false};
    std::mutex _lock;
    std::vector<std::unique_ptr<Pipe>> _pipes;
    std::thread _accepting;
};

} // namespace varnel::testing
