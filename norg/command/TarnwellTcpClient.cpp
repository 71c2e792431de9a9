#include "norg/command/TarnwellTcpClient.h"

#include <boost/make_shared.hpp>

namespace norg::robot_platforms::detail {

TarnwellTcpClient::TarnwellTcpClient() : _connection(boost::make_shared<TarnwellTcpConnection>()) {}

TarnwellTcpClient::~TarnwellTcpClient()
{
    // Releasing the last owner of the connection joins its I/O thread;
    // handlers still pending are dropped uncalled.
    _connection->close();
}

void TarnwellTcpClient::connect(const std::string& host, int port, ConnectCallback callback)
{
    {
        std::lock_guard<std::mutex> guard(_hostLock);
        _host = host;
    }
    _connection->connect(host, port, callback);
    _connection->start();
}

std::string TarnwellTcpClient::getHost() const
{
    std::lock_guard<std::mutex> guard(_hostLock);
    return _host;
}

} // namespace norg::robot_platforms::detail
