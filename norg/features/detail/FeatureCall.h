#pragma once

// The blocking call every device-backed feature operation (and every action)
// makes: one command through the shared command client, then a wait for its
// reply on the caller's thread. The wait depends on the result type; a reply
// that comes after the wait is dropped by the synchronizer.

#include "norg/command/TarnwellAsyncClient.h"
#include "norg/core/ResultRecords.h"
#include "norg/core/exceptions/TarnwellErrorHandler.h"
#include "norg/features/motion_planner/Path.h"
#include "norg/transport/AsyncSynchronizer.h"

#include <boost/shared_ptr.hpp>
#include <json/value.h>

#include <atomic>
#include <string>
#include <type_traits>

namespace norg::features::detail {

// Where a call's wait comes from.
enum class FeatureWaitKind {
    CallerGiven, // no result, or a result whose wait the operation names
    Status, // status polls and numeric readings: 10 s
    Standard, // everything else: 30 s
};

template <class T>
inline constexpr FeatureWaitKind featureWaitKindOf = FeatureWaitKind::Standard;
template <>
inline constexpr FeatureWaitKind featureWaitKindOf<void> = FeatureWaitKind::CallerGiven;
template <>
inline constexpr FeatureWaitKind featureWaitKindOf<core::ActionStatus> = FeatureWaitKind::Status;
template <>
inline constexpr FeatureWaitKind featureWaitKindOf<double> = FeatureWaitKind::Status;
template <>
inline constexpr FeatureWaitKind featureWaitKindOf<std::string> = FeatureWaitKind::CallerGiven;
template <>
inline constexpr FeatureWaitKind featureWaitKindOf<int> = FeatureWaitKind::CallerGiven;
template <>
inline constexpr FeatureWaitKind featureWaitKindOf<motion_planner::Path> = FeatureWaitKind::CallerGiven;
template <>
inline constexpr FeatureWaitKind featureWaitKindOf<message::base::MotionRequest> = FeatureWaitKind::CallerGiven;
template <>
inline constexpr FeatureWaitKind featureWaitKindOf<Json::Value> = FeatureWaitKind::CallerGiven;

// The two fixed waits in milliseconds. Tests shorten them with
// ScopedFeatureWaits so that a missing reply does not cost 30 s.
struct FeatureWaits {
    static inline std::atomic<int> statusMs{10000};
    static inline std::atomic<int> standardMs{30000};
};

class ScopedFeatureWaits {
public:
    ScopedFeatureWaits(int statusMs, int standardMs)
        : _status(FeatureWaits::statusMs.exchange(statusMs)), _standard(FeatureWaits::standardMs.exchange(standardMs))
    {
    }
    ~ScopedFeatureWaits()
    {
        FeatureWaits::statusMs = _status;
        FeatureWaits::standardMs = _standard;
    }
    ScopedFeatureWaits(const ScopedFeatureWaits&) = delete;
    ScopedFeatureWaits& operator=(const ScopedFeatureWaits&) = delete;

private:
    int _status;
    int _standard;
};

template <class T>
int fixedFeatureWaitMs()
{
    static_assert(featureWaitKindOf<T> != FeatureWaitKind::CallerGiven, "this result type takes the caller's wait");
    return featureWaitKindOf<T> == FeatureWaitKind::Status ? FeatureWaits::statusMs.load()
                                                           : FeatureWaits::standardMs.load();
}

using FeatureClient = robot_platforms::detail::TarnwellAsyncClient;

// Sends client->method(args..., callback) and waits `waitMs` for the reply,
// or until the client's cancel check says stop. The arguments are copied into
// the request, so the caller's objects need not outlive it. A device error, a
// transport failure, the time-out or a stop throws the mapped SDK exception.
template <class T, class Method, class... Args>
T callFeatureWithin(int waitMs, const boost::shared_ptr<FeatureClient>& client, Method method, Args... args)
{
    using Sync = system::util::AsyncSynchronizer<T, robot_platforms::detail::TarnwellErrorHandler>;
    if (!client)
        throw std::logic_error("feature without a command client");
    auto request = [client, method, args...](typename Sync::Callback callback) {
        ((*client).*method)(args..., callback);
    };
    return Sync::invoke(request, waitMs, client->cancelCheck());
}

// The same with the fixed wait of T's row (10 s or 30 s).
template <class T, class Method, class... Args>
T callFeature(const boost::shared_ptr<FeatureClient>& client, Method method, Args... args)
{
    return callFeatureWithin<T>(fixedFeatureWaitMs<T>(), client, method, std::move(args)...);
}

} // namespace norg::features::detail
