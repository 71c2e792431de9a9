#include "tools/devicesim/SimCommandPort.h"

#include "norg/transport/TarnwellFrame.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <vector>

namespace qz::varnelcore::tools::devicesim {

namespace {

namespace frame = norg::robot_platforms::detail;

// Requests larger than this close the client: a device has a bounded buffer too.
constexpr size_t kMaxPendingBytes = 64u << 20;

struct Client {
    frame::FrameBuffer in;
    std::string out;
};

std::string replyFor(SimMap2D& maps, const uint8_t* data, size_t size) {
    Json::Value request;
    if (!frame::parseFrameJson(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size,
                               request) ||
        !request.isObject() || !request["request_id"].isUInt())
        return {};  // nothing to answer without a request id
    Json::Value reply(Json::objectValue);
    reply["request_id"] = request["request_id"];
    reply["result"] = maps.answer(request["command"].asString(), request["args"]);
    return frame::compactJsonText(reply) + frame::kFrameTerminator;
}

}  // namespace

std::unique_ptr<SimCommandPort> SimCommandPort::start(const std::string& host, uint16_t port, SimMap2D& maps,
                                                      std::string* error) {
    auto fail = [&](std::string text) -> std::unique_ptr<SimCommandPort> {
        if (error) *error = std::move(text);
        return nullptr;
    };
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1 ||
        (ntohl(address.sin_addr.s_addr) >> 24) != 127)
        return fail("the command port listens on loopback addresses only, not " + host);
    std::unique_ptr<SimCommandPort> self(new SimCommandPort(maps));
    self->_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(self->_listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (self->_listenFd < 0 || ::bind(self->_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(self->_listenFd, 16) != 0 || ::pipe2(self->_wakeFd, O_CLOEXEC | O_NONBLOCK) != 0)
        return fail("cannot listen on the command port " + std::to_string(port) + ": " + std::strerror(errno));
    socklen_t size = sizeof address;
    ::getsockname(self->_listenFd, reinterpret_cast<sockaddr*>(&address), &size);
    self->_port = ntohs(address.sin_port);
    self->_thread = std::thread([raw = self.get()] { raw->_run(); });
    return self;
}

SimCommandPort::~SimCommandPort() {
    stop();
    for (int fd : {_listenFd, _wakeFd[0], _wakeFd[1]})
        if (fd >= 0) ::close(fd);
}

void SimCommandPort::stop() {
    if (_stopping.exchange(true)) return;
    if (_wakeFd[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] auto n = ::write(_wakeFd[1], &byte, 1);
    }
    if (_thread.joinable()) _thread.join();
}

void SimCommandPort::_run() {
    std::map<int, Client> clients;
    std::vector<pollfd> fds;
    while (!_stopping) {
        fds.assign({{_listenFd, POLLIN, 0}, {_wakeFd[0], POLLIN, 0}});
        for (auto& [fd, client] : clients) fds.push_back({fd, short(POLLIN | (client.out.empty() ? 0 : POLLOUT)), 0});
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
        if (fds[1].revents) break;
        if (fds[0].revents & POLLIN) {
            const int fd = ::accept4(_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) clients[fd];
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            const int fd = fds[i].fd;
            Client& client = clients[fd];
            bool drop = (fds[i].revents & (POLLERR | POLLNVAL)) != 0;
            if (!drop && (fds[i].revents & (POLLIN | POLLHUP))) {
                uint8_t buffer[65536];
                const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
                if (got <= 0) {
                    drop = got == 0 || (errno != EAGAIN && errno != EINTR);
                } else {
                    client.in.append(buffer, size_t(got));
                    client.in.extractFrames([&](size_t offset, size_t length) {
                        client.out += replyFor(_maps, client.in.data() + offset, length);
                    });
                    drop = client.in.size() > kMaxPendingBytes;
                }
            }
            if (!drop && !client.out.empty()) {
                const ssize_t sent = ::send(fd, client.out.data(), client.out.size(), MSG_NOSIGNAL);
                if (sent > 0) client.out.erase(0, size_t(sent));
                else if (sent < 0 && errno != EAGAIN && errno != EINTR) drop = true;
            }
            if (drop) {
                ::close(fd);
                clients.erase(fd);
            }
        }
    }
    for (auto& [fd, client] : clients) ::close(fd);
}

}  // namespace qz::varnelcore::tools::devicesim
