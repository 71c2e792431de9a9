/*
 * Serves JSON requests over TCP from a single thread built around poll. Bytes read from a client
 * gather in its input buffer, complete frames go through replyFor to the shared map state, and
 * replies are either queued for sending or held until they are due. A pipe wakes the loop when
 * stop or setReplies is called from another thread. The client table belongs to the loop alone;
 * only the reply settings are shared, under their lock, along with the atomic stop flag.
 */
#include "tools/devicesim/SimCommandPort.h"

#include "norg/transport/TarnwellFrame.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <deque>
#include <map>
#include <vector>

namespace qz::varnelcore::tools::devicesim {

namespace {

namespace frame = norg::robot_platforms::detail;

// Requests larger than this close the client: a device has a bounded buffer too.
constexpr size_t kMaxPendingBytes = 64u << 20;

using Clock = std::chrono::steady_clock;

// State of one connection, keyed by its descriptor in the loop's table. Bytes move from held to
// out when due, and leave out as the socket accepts them.
struct Client {
    frame::FrameBuffer in;
    std::string out;
    std::deque<std::pair<Clock::time_point, std::string>> held;  // replies not yet due, in order
};

// The reply to one request frame; empty when there is nothing to answer
// without a request id, or the command is to go unanswered.
std::string replyFor(SimMap2D& maps, const uint8_t* data, size_t size, const std::string& silent) {
    Json::Value request;
    if (!frame::parseFrameJson(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size,
                               request) ||
        !request.isObject() || !request["request_id"].isUInt())
        return {};
    const std::string command = request["command"].asString();
    Json::Value reply(Json::objectValue);
    reply["request_id"] = request["request_id"];
    // The command runs before the check for silence, so an unanswered request still changes the
    // maps and is still counted.
    reply["result"] = maps.answer(command, request["args"]);
    if (!silent.empty() && command == silent) return {};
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
    // From here the object owns what is opened, so each failing return closes it through the
    // destructor.
    std::unique_ptr<SimCommandPort> self(new SimCommandPort(maps));
    self->_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(self->_listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (self->_listenFd < 0 || ::bind(self->_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(self->_listenFd, 16) != 0 || ::pipe2(self->_wakeFd, O_CLOEXEC | O_NONBLOCK) != 0)
        return fail("cannot listen on the command port " + std::to_string(port) + ": " + std::strerror(errno));
    socklen_t size = sizeof address;
    ::getsockname(self->_listenFd, reinterpret_cast<sockaddr*>(&address), &size);
    // Read back from the socket because port 0 asks the system to choose a free one. It is set
    // before the thread starts.
    self->_port = ntohs(address.sin_port);
    // The thread holds a plain pointer, so the object must outlive it; the destructor ensures this
    // by joining in stop.
    self->_thread = std::thread([raw = self.get()] { raw->_run(); });
    return self;
}

SimCommandPort::~SimCommandPort() {
    // The loop must have ended before the descriptors it polls are closed.
    stop();
    for (int fd : {_listenFd, _wakeFd[0], _wakeFd[1]})
        if (fd >= 0) ::close(fd);
}

void SimCommandPort::stop() {
    // The flag is raised before the wake byte is written, so the woken loop is sure to see it.
    // Later calls return at once.
    if (_stopping.exchange(true)) return;
    if (_wakeFd[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] auto n = ::write(_wakeFd[1], &byte, 1);
    }
    if (_thread.joinable()) _thread.join();
}

void SimCommandPort::setReplies(std::chrono::milliseconds delay, std::string silent) {
    {
        std::lock_guard<std::mutex> guard(_repliesLock);
        _delay = delay;
        _silent = std::move(silent);
    }
    const char byte = 0;  // wakes the loop, which goes on serving
    [[maybe_unused]] auto n = ::write(_wakeFd[1], &byte, 1);
}

void SimCommandPort::_run() {
    std::map<int, Client> clients;
    std::vector<pollfd> fds;
    while (!_stopping) {
        // Replies that are due join what is sent; the poll wakes for the next one.
        const auto now = Clock::now();
        // Without held replies the poll waits indefinitely; otherwise it waits for the earliest
        // front entry of any client.
        int waitMs = -1;
        for (auto& [fd, client] : clients) {
            while (!client.held.empty() && client.held.front().first <= now) {
                client.out += client.held.front().second;
                client.held.pop_front();
            }
            if (!client.held.empty()) {
                // Rounded up, because a remaining 0.4 ms cut to 0 would make the loop spin until
                // the reply is due.
                const auto ms = std::chrono::ceil<std::chrono::milliseconds>(client.held.front().first - now).count();
                waitMs = waitMs < 0 ? int(ms) : std::min(waitMs, int(ms));
            }
        }
        fds.assign({{_listenFd, POLLIN, 0}, {_wakeFd[0], POLLIN, 0}});
        // POLLOUT is requested only while output is pending, since an idle socket is nearly always
        // writable and would wake the poll constantly.
        for (auto& [fd, client] : clients) fds.push_back({fd, short(POLLIN | (client.out.empty() ? 0 : POLLOUT)), 0});
        if (::poll(fds.data(), fds.size(), waitMs) < 0 && errno != EINTR) break;
        if (_stopping) break;
        if (fds[1].revents) {
            char drain[16];
            while (::read(_wakeFd[0], drain, sizeof drain) > 0) {
            }
        }
        if (fds[0].revents & POLLIN) {
            // Accepting comes before the client loop, which closes descriptors: a reused number
            // can then never match an old entry of fds. The new client is polled from the next
            // pass on.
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
                    std::chrono::milliseconds delay;
                    std::string silent;
                    {
                        // The settings are copied once per read, so the lock is not held while
                        // requests are answered.
                        std::lock_guard<std::mutex> guard(_repliesLock);
                        delay = _delay;
                        silent = _silent;
                    }
                    client.in.extractFrames([&](size_t offset, size_t length) {
                        std::string reply = replyFor(_maps, client.in.data() + offset, length, silent);
                        if (reply.empty()) return;
                        // Once a reply is held, later ones queue behind it even with no delay,
                        // which keeps replies in request order. After a change from 500 ms to 0, a
                        // new reply still waits for the older one.
                        if (delay.count() > 0 || !client.held.empty())
                            client.held.emplace_back(Clock::now() + delay, std::move(reply));
                        else
                            client.out += reply;
                    });
                    drop = client.in.size() > kMaxPendingBytes;
                }
            }
            if (!drop && !client.out.empty()) {
                const ssize_t sent = ::send(fd, client.out.data(), client.out.size(), MSG_NOSIGNAL);
                // A send may take only part of the data; the rest stays for the next pass.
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
