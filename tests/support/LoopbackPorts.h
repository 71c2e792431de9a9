#pragma once
// TCP sockets on 127.0.0.1 at ports the kernel picks, for tests that need a
// listener of their own or a port where nobody listens.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace varnel::testing {

// A TCP socket bound to 127.0.0.1 (listening with `backlog` unless it is
// negative); its port goes to `port`.
inline int boundLoopbackSocket(int backlog, int& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (backlog >= 0)
        ::listen(fd, backlog);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

// A port on 127.0.0.1 that nobody listens on. It stays bound (never
// listening) until the process ends: a port released at once may be given to
// a test process beside this one, and a connect meant to be refused would
// reach that test's device.
inline int closedLoopbackPort()
{
    int port = 0;
    boundLoopbackSocket(-1, port);  // kept open on purpose
    return port;
}

} // namespace varnel::testing
