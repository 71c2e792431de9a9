#pragma once

#include "norg/core/ResultRecords.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/noncopyable.hpp>

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>

namespace norg::core::detail {

// One motion the device carries out on its own after a start command. Every
// question is asked of the device anew; an action keeps no state that changes,
// so several threads may use one action at once. Always owned by
// boost::shared_ptr.
class ActionImpl : public boost::enable_shared_from_this<ActionImpl>, private boost::noncopyable {
public:
    virtual ~ActionImpl() = default;

    virtual ActionStatus getStatus() = 0;
    virtual std::string getStage() = 0;
    virtual double getProgress() = 0;
    virtual void cancel() = 0;
    // Blocks until the device reports an end state (2, 4 or 5) and returns it.
    // Polls once a second with no overall limit: a device that never reports
    // an end state keeps the caller waiting.
    virtual ActionStatus waitUntilDone() = 0;
    virtual bool isEmpty() = 0;
    virtual std::uint32_t getActionId() = 0;
    virtual std::string getActionName() = 0;
    virtual std::string getReason() = 0;

    // The same wait, given up after `limit` or when `stop` is requested; then
    // the last status polled is returned, which is not an end state (see
    // isFinalActionStatus). A poll under way when the limit passes still runs
    // to its reply or its own time-out.
    virtual ActionStatus waitUntilDone(std::chrono::milliseconds limit, std::stop_token stop) = 0;
};

// 2 marks a completed motion, 4 and 5 the two other end states; every other
// value means the motion is still under way.
inline bool isFinalActionStatus(ActionStatus status)
{
    const auto code = static_cast<std::int32_t>(status);
    return code == 2 || code == 4 || code == 5;
}

} // namespace norg::core::detail
