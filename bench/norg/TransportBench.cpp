// Round trips and large replies through the device request transport
// (connection + blocking call adapter), each beside a plain blocking socket
// doing the same work against the same fake device on loopback.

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
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace norg::robot_platforms::detail;
using varnel::testing::FakeCommandServer;
using JsonSync = norg::system::util::AsyncSynchronizer<Json::Value, TarnwellErrorHandler>;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// --- the transport under test ----------------------------------------------

boost::shared_ptr<TarnwellTcpConnection> connectTransport(std::uint16_t port)
{
    auto connection = boost::make_shared<TarnwellTcpConnection>();
    std::promise<boost::system::error_code> outcome;
    connection->connect("127.0.0.1", port, [&](const boost::system::error_code& e) { outcome.set_value(e); });
    connection->start();
    if (outcome.get_future().get())
        throw std::runtime_error("transport connect failed");
    return connection;
}

Json::Value transportCall(const boost::shared_ptr<TarnwellTcpConnection>& connection, const char* command)
{
    return JsonSync::invoke(
        [&](JsonSync::Callback callback) {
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

    Json::Value call(const char* command)
    {
        const auto frame = encodeRequestFrame(_nextId++, command, Json::Value());
        for (std::size_t sent = 0; sent < frame.size();) {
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
                _buffer.erase(0, end + kFrameTerminatorSize);
                return reply["result"];
            }
            scanned = _buffer.size() >= 3 ? _buffer.size() - 3 : 0;
            char chunk[65536];
            const ssize_t n = ::recv(_fd, chunk, sizeof chunk, 0);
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

// --- figures -----------------------------------------------------------------

template <class Call>
double callsPerSecond(int threads, int callsPerThread, Call&& makeCaller)
{
    std::vector<std::thread> workers;
    std::promise<void> go;
    std::shared_future<void> started = go.get_future().share();
    std::vector<std::function<void()>> callers;
    for (int t = 0; t < threads; ++t)
        callers.push_back(makeCaller());
    for (int t = 0; t < threads; ++t) {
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
    return threads * callsPerThread / secondsSince(start);
}

void roundTrips()
{
    // The machine may be busy with other work: both sides are measured in
    // alternation, several rounds, and each keeps its best round.
    constexpr int kRounds = 3;
    constexpr int kSequential = 3000;
    constexpr int kPerThread = 1000;
    FakeCommandServer server;
    auto connection = connectTransport(server.port());
    std::vector<std::unique_ptr<PlainClient>> plain;
    for (int t = 0; t < 8; ++t)
        plain.push_back(std::make_unique<PlainClient>(server.port()));
    transportCall(connection, "warmup");
    plain[0]->call("warmup");

    double transportSeq = 0, transport8 = 0, plainSeq = 0, plain8 = 0;
    for (int round = 0; round < kRounds; ++round) {
        transportSeq = std::max(transportSeq,
            callsPerSecond(1, kSequential, [&] { return [&] { transportCall(connection, "getpose"); }; }));
        plainSeq = std::max(plainSeq, callsPerSecond(1, kSequential, [&] { return [&] { plain[0]->call("getpose"); }; }));
        transport8 = std::max(transport8,
            callsPerSecond(8, kPerThread, [&] { return [&] { transportCall(connection, "getpose"); }; }));
        int next = 0;
        plain8 = std::max(plain8, callsPerSecond(8, kPerThread, [&] {
            PlainClient* client = plain[static_cast<std::size_t>(next++)].get();
            return [client] { client->call("getpose"); };
        }));
    }

    std::printf("plain socket: %.0f sequential calls/s, %.0f calls/s from 8 threads (one socket each)\n", plainSeq, plain8);
    std::printf("transport:    %.0f sequential calls/s, %.0f calls/s from 8 threads (one connection)\n", transportSeq,
        transport8);
    std::printf("BENCH transport_sequential_calls %.0f calls/s target >= %.0f\n", transportSeq, plainSeq / 2);
    std::printf("BENCH transport_8_thread_calls %.0f calls/s target >= %.0f\n", transport8, plain8 / 2);
}

void largeReply()
{
    constexpr std::size_t kReplyBytes = std::size_t{16} << 20;
    constexpr int kRuns = 5;
    const std::string body(kReplyBytes - 64, 'm');
    FakeCommandServer server;
    server.setChunking(64 * 1024);
    server.setResponder([&](const FakeCommandServer::Request& request) {
        std::string frame = "{\"request_id\":" + std::to_string(request.requestId) + ",\"result\":\"";
        frame += body;
        frame += "\"}\r\n\r\n";
        return FakeCommandServer::Reply::rawBytes(std::move(frame));
    });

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
    for (int run = 0; run < kRuns; ++run) {
        transportMs = std::min(transportMs, best([&] { return transportCall(connection, "getmap"); }));
        plainMs = std::min(plainMs, best([&] { return plain.call("getmap"); }));
    }
    std::printf("16 MiB reply in 64 KiB pieces: plain socket %.1f ms, transport %.1f ms (best of %d)\n", plainMs,
        transportMs, kRuns);
    std::printf("BENCH transport_16MiB_reply %.1f ms target <= %.1f\n", transportMs, plainMs * 3);
}

} // namespace

int main()
{
    try {
        roundTrips();
        largeReply();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "norg_transport_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
