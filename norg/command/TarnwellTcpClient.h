#pragma once

#include "norg/command/TarnwellAsyncClient.h"
#include "norg/transport/TarnwellTcpConnection.h"

#include <boost/shared_ptr.hpp>

#include <mutex>
#include <string>

namespace norg::robot_platforms::detail {

// The command client over the device connection: each command method sends
// one request and completes its callback from the reply. An empty callback
// throws std::invalid_argument("callback"), and an argument that cannot be
// encoded throws std::invalid_argument("value"); either way nothing is sent
// and no callback runs. Callbacks run without the connection's lock, so they
// may send further commands on this client.
class TarnwellTcpClient : public TarnwellAsyncClient, public TarnwellResponseHandlers {
public:
    using ConnectCallback = boost::function<void(const boost::system::error_code&)>;

    TarnwellTcpClient();
    // Closes the connection and waits for its I/O thread (never call from a callback).
    ~TarnwellTcpClient() override;

    // Stores the host (also when the connect then fails), connects and starts
    // the I/O thread. A second call reports "already connected" (code 2) at
    // once and changes nothing else.
    void connect(const std::string& host, int port, ConnectCallback callback);

    std::string getHost() const override;

#define NORG_CMD_OVERRIDE(position, method, params, command, wall, args, R)                                     \
    void method(NORG_CMD_PARAMS params ResultCallback<R> callback) override;
    NORG_ASYNC_CLIENT_COMMANDS(NORG_CMD_OVERRIDE)
#undef NORG_CMD_OVERRIDE

#define NORG_CMD_DECLARE_TCP(position, method, params, command, wall, args, R)                                  \
    virtual void method(NORG_CMD_PARAMS params ResultCallback<R> callback);
    NORG_TCP_ONLY_COMMANDS(NORG_CMD_DECLARE_TCP)
#undef NORG_CMD_DECLARE_TCP

    // Sends one request whose reply completes `callback` through the handler of R.
    template <class R>
    void _sendRequest(const std::string& command, const Json::Value& args, ResultCallback<R> callback);

    // The one body of every command method: checks the callback, builds
    // "args" (which may throw), picks the command text and sends.
    template <class R, class Builder, class... P>
    void _command(const CommandText& text, ResultCallback<R> callback, const P&... params);

private:
    boost::shared_ptr<TarnwellTcpConnection> _connection;
    // Read by other threads (the system resource's clock thread polls it).
    mutable std::mutex _hostLock;
    std::string _host;
};

} // namespace norg::robot_platforms::detail
