#pragma once

#include "norg/core/exceptions/TarnwellErrorCategory.h"

#include <boost/chrono/system_clocks.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/locks.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/weak_ptr.hpp>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <type_traits>

namespace norg::system::util {

namespace detail {

// What the two forms (with and without a result) share: the rendezvous state.
// Its members are public so that callers with a wait loop of their own (the
// composite map getter) can use them: read them only under `lock`.
template <class T>
struct AsyncSynchronizerState {
    T result{};
    bool done = false;
    boost::system::error_code error;
    boost::mutex lock;
    boost::condition_variable condition;
};

template <>
struct AsyncSynchronizerState<void> {
    bool done = false;
    boost::system::error_code error;
    boost::mutex lock;
    boost::condition_variable condition;
};

} // namespace detail

// Turns one asynchronous device request into a blocking call. invoke() hands
// the request a completion callback, waits until the callback has run or the
// time-out has passed, then returns the delivered value or throws, through
// ErrorHandler::handleError, the exception of the delivered error or of the
// time-out: device code 5 ("request timeout") for calls with a result, device
// code 1 ("connection timeout") for calls without one.
//
// The callback keeps the synchronizer alive, so a reply that arrives after the
// caller gave up is stored harmlessly and dropped with the last callback copy.
template <class T, class ErrorHandler>
class AsyncSynchronizer : public boost::enable_shared_from_this<AsyncSynchronizer<T, ErrorHandler>>,
                          public detail::AsyncSynchronizerState<T> {
public:
    static constexpr bool kHasResult = !std::is_void_v<T>;
    using Callback = std::conditional_t<kHasResult,
        boost::function<void(const boost::system::error_code&, const std::conditional_t<kHasResult, T, int>&)>,
        boost::function<void(const boost::system::error_code&)>>;
    using Request = boost::function<void(Callback)>;
    using Result = T;

    // How often a wait with a cancel check asks it.
    static constexpr int kCancelSliceMs = 100;

    // Sends `request` and blocks for at most `timeoutMs` milliseconds (0 or
    // less: only a completion that ran inside the request call counts).
    // With `cancelled`, the wait also ends within one slice of it saying
    // true, with the error "operation canceled".
    static T invoke(const Request& request, int timeoutMs, const std::function<bool()>& cancelled = {})
    {
        auto synchronizer = boost::make_shared<AsyncSynchronizer>();
        {
            Callback callback = synchronizer->getCallback();
            request(callback); // an empty request throws boost::bad_function_call
        }
        return synchronizer->wait(timeoutMs, cancelled);
    }

    Callback getCallback()
    {
        boost::shared_ptr<AsyncSynchronizer> self = this->shared_from_this();
        if constexpr (kHasResult) {
            return [self](const boost::system::error_code& error, const T& value) {
                onResult(boost::weak_ptr<AsyncSynchronizer>(self), error, value);
            };
        } else {
            return [self](const boost::system::error_code& error) {
                onResult(boost::weak_ptr<AsyncSynchronizer>(self), error);
            };
        }
    }

    T wait(int timeoutMs, const std::function<bool()>& cancelled = {})
    {
        boost::unique_lock<boost::mutex> guard(this->lock);
        if (!this->done) {
            const auto deadline = boost::chrono::steady_clock::now()
                + boost::chrono::nanoseconds(static_cast<std::int64_t>(timeoutMs) * 1000000);
            const auto slice = boost::chrono::milliseconds(kCancelSliceMs);
            // The predicate keeps a spurious wake-up from ending the wait early.
            while (!this->done) {
                if (cancelled) {
                    guard.unlock();
                    const bool stop = cancelled();
                    guard.lock();
                    if (stop && !this->done)
                        ErrorHandler::handleError(boost::system::errc::make_error_code(boost::system::errc::operation_canceled));
                }
                const auto now = boost::chrono::steady_clock::now();
                if (now >= deadline) {
                    if (!this->done)
                        ErrorHandler::handleError(timeoutError());
                    break;
                }
                const auto until = cancelled ? std::min(deadline, now + slice) : deadline;
                this->condition.wait_until(guard, until, [this] { return this->done; });
            }
        }
        ErrorHandler::handleError(this->error);
        // Only the first completion stores a result, and it has run: the
        // value is ours to move out.
        if constexpr (kHasResult)
            return std::move(this->result);
    }

    // Only the first completion counts; later ones store and notify nothing.
    template <class... Value>
    static void onResult(const boost::weak_ptr<AsyncSynchronizer>& weakSelf, const boost::system::error_code& error,
        const Value&... value)
    {
        static_assert(sizeof...(Value) == (kHasResult ? 1 : 0));
        boost::shared_ptr<AsyncSynchronizer> self = weakSelf.lock();
        if (!self)
            return;
        {
            boost::lock_guard<boost::mutex> guard(self->lock);
            if (self->done)
                return;
            self->done = true;
            self->error = error;
            if constexpr (kHasResult)
                ((self->result = value), ...);
        }
        self->condition.notify_all();
    }

    static boost::system::error_code timeoutError()
    {
        using robot_platforms::tarnwell::TarnwellErrc;
        return robot_platforms::tarnwell::make_error_code(
            kHasResult ? TarnwellErrc::RequestTimeout : TarnwellErrc::ConnectionTimeout);
    }
};

} // namespace norg::system::util
