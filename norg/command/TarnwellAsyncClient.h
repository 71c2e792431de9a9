#pragma once

#include "norg/codec/TarnwellResponseHandlers.h"
#include "norg/command/CommandTables.h"

#include <boost/noncopyable.hpp>

#include <functional>
#include <mutex>
#include <string>

namespace norg::robot_platforms::detail {

using namespace command;

// The device's command port as one asynchronous method per command. Every
// method returns at once; its callback (never empty) reports the outcome
// once, with an error code and, for commands with a result, the value (the
// result's default value on failure).
class TarnwellAsyncClient : private boost::noncopyable {
public:
    virtual ~TarnwellAsyncClient() = default;

    virtual std::string getHost() const = 0;

    // Blocking calls made over this client (features, actions) also end when
    // this says stop, asked every 100 ms while they wait: the owner of a
    // short-lived connection (a map session) makes every wait stoppable.
    void setCancelCheck(std::function<bool()> cancelled)
    {
        std::lock_guard<std::mutex> guard(_cancelLock);
        _cancelled = std::move(cancelled);
    }
    std::function<bool()> cancelCheck() const
    {
        std::lock_guard<std::mutex> guard(_cancelLock);
        return _cancelled;
    }

#define NORG_CMD_DECLARE(position, method, params, command, wall, args, R)                                      \
    virtual void method(NORG_CMD_PARAMS params ResultCallback<R> callback) = 0;
    NORG_ASYNC_CLIENT_COMMANDS(NORG_CMD_DECLARE)
#undef NORG_CMD_DECLARE

private:
    mutable std::mutex _cancelLock;
    std::function<bool()> _cancelled;
};

} // namespace norg::robot_platforms::detail
