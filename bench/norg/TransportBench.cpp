// Round trips and large replies through the device request transport
// (connection + blocking call adapter), each beside a plain blocking socket
// doing the same work against the same fake device on loopback. Like for
// like: the 8-thread figure sets 8 threads on our one connection against 8
// threads sharing one plain socket (one call at a time on it, as a blocking
// client must). The fake device answers at once from its read loop, so the
// figures measure the clients.

#include "norg/core/exceptions/TarnwellErrorHandler.h"
#include "norg/transport/AsyncSynchronizer.h"
#include "norg/transport/TarnwellFrame.h"
#include "norg/transport/TarnwellTcpConnection.h"
#include "tests/support/FakeCommandServer.h"

#include <boost/make_shared.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace norg::robot_platforms::detail;
using varnel::testing::FakeCommandServer;
using JsonSync = norg::system::util::AsyncSynchronizer<Json::Value, TarnwellErrorHandler>;
using Clock = std::chrono::steady_clock;

namespace {

// Uses the steady clock, so a change of the system time during a run cannot distort an interval.
double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// --- the transport under test ----------------------------------------------

boost::shared_ptr<TarnwellTcpConnection> connectTransport(std::uint16_t port)
{
    auto connection = boost::make_shared<TarnwellTcpConnection>();
    // The callback refers to this local promise. That works because the function blocks below
    // until the callback has set it, so the promise is still alive when it is used.
    std::promise<boost::system::error_code> outcome;
    connection->connect("127.0.0.1", port, [&](const boost::system::error_code& e) { outcome.set_value(e); });
    connection->start();
    // The wait has to come after start(). A set error code converts to true, so the throw happens
    // on a failed connect and the caller only ever gets a connected transport.
    if (outcome.get_future().get())
        throw std::runtime_error("transport connect failed");
    return connection;
}

// Turns the callback interface of the connection into a blocking call: invoke hands out a
// callback, the response handler passes it the error code and the result, and the calling thread
// gets the value back.
Json::Value transportCall(const boost::shared_ptr<TarnwellTcpConnection>& connection, const char* command)
{
    return JsonSync::invoke(
        [&](JsonSync::Callback callback) {
            // The handler captures callback by value, because it may run after the lambda that
            // sent the request has returned.
            connection->sendRequest(boost::make_shared<TarnwellTcpRequest>(command, Json::Value()),
                [callback](const boost::system::error_code& e, const TarnwellTcpRequest&, const TarnwellTcpResponse& r) {
                    callback(e, r.result);
                });
        },
        30000);
}

// --- the plain blocking peer -------------------------------------------------

class PlainClient {
public:
    // Opens an ordinary blocking socket to the loopback address. Port and address are converted to
    // network byte order, as sockaddr_in requires.
    explicit PlainClient(std::uint16_t port)
    {
        _fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("plain connect failed");
    }
    ~PlainClient() { ::close(_fd); }

    // One request and its reply on the calling thread. The reply's id is not compared, so the next
    // complete frame must belong to this request: only one call may be under way at a time.
    Json::Value call(const char* command)
    {
        // The frame comes from the shared encodeRequestFrame, and the id goes up by one with each
        // call on this client.
        const auto frame = encodeRequestFrame(_nextId++, command, Json::Value());
        for (std::size_t sent = 0; sent < frame.size();) {
            // send may take only part of the frame, so the loop goes on from the bytes already
            // accepted. MSG_NOSIGNAL turns a write to a closed connection into an error return
            // instead of a SIGPIPE that would end the process.
            const ssize_t n = ::send(_fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                throw std::runtime_error("plain send failed");
            sent += static_cast<std::size_t>(n);
        }
        std::size_t scanned = 0;
        for (;;) {
            const std::size_t end = _buffer.find(kFrameTerminator, scanned);
            if (end != std::string::npos) {
                Json::Value reply;
                if (!parseFrameJson(_buffer.data(), _buffer.data() + end, reply))
                    throw std::runtime_error("plain parse failed");
                // Removes just this frame and its terminator. Bytes received beyond it stay in the
                // buffer for the next call.
                _buffer.erase(0, end + kFrameTerminatorSize);
                return reply["result"];
            }
            // The terminator is four bytes long and may be split between two reads, so the next
            // search steps back three bytes. With 65536 bytes buffered and none found, it resumes
            // at 65533. Starting from 0 each time would scan a 16 MiB reply again for every piece.
            scanned = _buffer.size() >= 3 ? _buffer.size() - 3 : 0;
            char chunk[65536];
            const ssize_t n = ::recv(_fd, chunk, sizeof chunk, 0);
            // Zero means the peer closed the connection and a negative value is an error; in both
            // cases the frame can no longer be completed.
            if (n <= 0)
                throw std::runtime_error("plain receive failed");
            _buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    int _fd = -1;
    std::uint32_t _nextId = 1;
    std::string _buffer;
};

// One plain socket shared by several threads: a blocking client can only
// carry one call at a time.
class SharedPlainClient {
public:
    explicit SharedPlainClient(std::uint16_t port) : _client(port) {}
    Json::Value call(const char* command)
    {
        // Held for the whole round trip, not just the send. Otherwise two threads could mix their
        // frames on the socket, take each other's replies and change the receive buffer at the
        // same time.
        std::lock_guard<std::mutex> guard(_lock);
        return _client.call(command);
    }

private:
    std::mutex _lock;
    PlainClient _client;
};

// --- figures -----------------------------------------------------------------

template <class Call>
double callsPerSecond(int threads, int callsPerThread, Call&& makeCaller)
{
    std::vector<std::thread> workers;
    std::promise<void> go;
    // Every worker waits on this shared future, so one set_value releases them all and creating
    // the threads stays outside the measured time.
    std::shared_future<void> started = go.get_future().share();
    std::vector<std::function<void()>> callers;
    // All callers are in place before the first thread is created, so the vector does not grow
    // while workers read from it.
    for (int t = 0; t < threads; ++t)
        callers.push_back(makeCaller());
    for (int t = 0; t < threads; ++t) {
        // The index t is captured by value because the loop goes on changing it while the thread
        // runs.
        workers.emplace_back([&, t] {
            started.wait();
            for (int i = 0; i < callsPerThread; ++i)
                callers[t]();
        });
    }
    const auto start = Clock::now();
    go.set_value();
    for (auto& worker : workers)
        worker.join();
    // Counts the calls of all threads up to the last join: 8 threads with 200 calls each in 0.1 s
    // give 1600 / 0.1 = 16000 calls per second.
    return threads * callsPerThread / secondsSince(start);
}

void roundTrips()
{
    // The machine may be busy with other work: both sides are measured in
    // alternation, in many short rounds, and each keeps its best round (the
    // one least disturbed by other processes).
    constexpr int kRounds = 15;
    constexpr int kSequential = 600;
    constexpr int kPerThread = 200;
    FakeCommandServer server;
    auto connection = connectTransport(server.port());
    SharedPlainClient plain(server.port());
    // One untimed call on each side keeps first-use costs out of the measured rounds.
    transportCall(connection, "warmup");
    plain.call("warmup");

    double transportSeq = 0, transport8 = 0, plainSeq = 0, plain8 = 0;
    for (int round = 0; round < kRounds; ++round) {
        // The outer lambda makes a caller for each thread and the inner one is the call itself.
        // Both refer to locals of this function, which is fine because callsPerSecond joins its
        // threads before it returns.
        transportSeq = std::max(transportSeq,
            callsPerSecond(1, kSequential, [&] { return [&] { transportCall(connection, "getpose"); }; }));
        plainSeq = std::max(plainSeq, callsPerSecond(1, kSequential, [&] { return [&] { plain.call("getpose"); }; }));
        transport8 = std::max(transport8,
            callsPerSecond(8, kPerThread, [&] { return [&] { transportCall(connection, "getpose"); }; }));
        plain8 = std::max(plain8, callsPerSecond(8, kPerThread, [&] { return [&] { plain.call("getpose"); }; }));
    }

    std::printf("plain socket: %.0f sequential calls/s, %.0f calls/s from 8 threads (one socket)\n", plainSeq, plain8);
    std::printf("transport:    %.0f sequential calls/s, %.0f calls/s from 8 threads (one connection)\n", transportSeq,
        transport8);
    // The ratio is transport rate over plain rate, so higher is better and 0.7 allows the
    // transport 30 percent fewer calls per second.
    std::printf("BENCH transport_sequential_vs_plain %.2f ratio target >= 0.7\n", transportSeq / plainSeq);
    std::printf("BENCH transport_8_thread_vs_plain %.2f ratio target >= 0.7\n", transport8 / plain8);
}

void largeReply()
{
    constexpr std::size_t kReplyBytes = std::size_t{16} << 20;
    constexpr int kRuns = 9;
    // The 64 bytes held back leave room for the JSON around the body. That text is 31 characters
    // plus the digits of the request id, so the whole frame stays just below 16 MiB.
    const std::string body(kReplyBytes - 64, 'm');
    FakeCommandServer server;
    server.setChunking(64 * 1024);
    // The responder refers to body, which is declared before the server and so outlives it. The
    // reply is put together as text, which works because a body of plain letters needs no
    // escaping, and it repeats the id of the request it answers.
    server.setResponder([&](const FakeCommandServer::Request& request) {
        std::string frame = "{\"request_id\":" + std::to_string(request.requestId) + ",\"result\":\"";
        frame += body;
        frame += "\"}\r\n\r\n";
        return FakeCommandServer::Reply::rawBytes(std::move(frame));
    });

    // Times a single call; the minimum is taken in the loop below. The clock is read before the
    // size check, so checking does not count, and a truncated reply throws instead of passing as a
    // fast one.
    auto best = [&](auto&& once) {
        const auto start = Clock::now();
        const Json::Value result = once();
        const double ms = secondsSince(start) * 1000.0;
        if (result.asString().size() != body.size())
            throw std::runtime_error("short large reply");
        return ms;
    };
    auto connection = connectTransport(server.port());
    PlainClient plain(server.port());
    double transportMs = 1e9, plainMs = 1e9;
    // The two clients take turns, so a busy spell on the machine is likely to touch both sides and
    // not just one.
    for (int run = 0; run < kRuns; ++run) {
        transportMs = std::min(transportMs, best([&] { return transportCall(connection, "getmap"); }));
        plainMs = std::min(plainMs, best([&] { return plain.call("getmap"); }));
    }
    std::printf("16 MiB reply in 64 KiB pieces: plain socket %.1f ms, transport %.1f ms (best of %d)\n", plainMs,
        transportMs, kRuns);
    // This ratio is of times, so lower is better, the reverse of the round-trip ratios above.
    std::printf("BENCH transport_16MiB_reply_vs_plain %.2f ratio target <= 1.5\n", transportMs / plainMs);
}

} // namespace

int main()
{
    // A failed connect or a short reply thrown on this thread ends the program with a message and
    // status 1, so the missing figures are not taken for a success.
    try {
        roundTrips();
        largeReply();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "norg_transport_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
