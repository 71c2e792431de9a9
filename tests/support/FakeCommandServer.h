#pragma once

#include <json/value.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace varnel::testing {

// A stand-in for the device's TCP/JSON command port: listens on 127.0.0.1 (an
// ephemeral port unless one is given), serves any number of clients on its own
// thread, records every request frame and answers each one as the responder
// says: a result by request id, after a delay, held back for the test to
// release in any order (one by one or glued into one write), raw bytes
// (garbage, bad frames), no answer at all, a clean close or a reset. Replies can
// be cut into small pieces to exercise the client's reassembly.
//
// Written on plain blocking sockets, independent of the client code under test.
class FakeCommandServer {
public:
    using Clock = std::chrono::steady_clock;

    // One request frame as received.
    struct Request {
        std::string raw;      // the frame's bytes without the CR LF CR LF terminator
        bool valid = false;   // raw parsed as a JSON object with an unsigned "request_id"
        Json::Value frame;    // the parsed frame (null when raw is no JSON)
        std::uint32_t requestId = 0;
        std::string command;
        Json::Value args;
        int connection = 0;   // 1 for the first client accepted, 2 for the next, ...
    };

    // What to do with one request.
    struct Reply {
        enum class Kind { Result, Raw, Hold, Ignore, Close, Reset };
        Kind kind = Kind::Result;
        Json::Value result;                  // Result and Hold: the reply's "result"
        std::string raw;                     // Raw: bytes sent exactly as given
        std::chrono::microseconds delay{0};  // Result and Raw: sent this long after the request

        // {"code":0,"codestr":"done"}: success with no value.
        static Reply done();
        static Reply withResult(Json::Value result, std::chrono::microseconds delay = {});
        // A device failure verdict: {"code":0,"codestr":<codestr>}.
        static Reply deviceError(const std::string& codestr);
        static Reply rawBytes(std::string bytes, std::chrono::microseconds delay = {});
        // Kept until releaseHeld(); sent then with `result` (done() when null).
        static Reply hold(Json::Value result = Json::Value());
        static Reply ignore();
        static Reply close();  // orderly close of that client's connection (FIN)
        static Reply reset();  // abortive close (RST)
    };
    using Responder = std::function<Reply(const Request&)>;

    struct Options {
        std::string host = "127.0.0.1";
        std::uint16_t port = 0;  // 0: an ephemeral port
        std::size_t chunkSize = 0;  // >0: replies go out in pieces of this many bytes
        std::chrono::microseconds chunkGap{0};  // pause between pieces
    };

    FakeCommandServer();
    explicit FakeCommandServer(Options options);
    ~FakeCommandServer();
    FakeCommandServer(const FakeCommandServer&) = delete;
    FakeCommandServer& operator=(const FakeCommandServer&) = delete;

    std::uint16_t port() const { return _port; }

    // Decides every later request's reply (default: Reply::done()). Runs on the
    // server thread.
    void setResponder(Responder responder);
    void setChunking(std::size_t chunkSize, std::chrono::microseconds gap = {});

    std::vector<Request> requests() const;
    std::size_t requestCount() const;
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;
    // Every byte received so far from all clients, in arrival order per client.
    std::string receivedBytes() const;
    std::size_t connectionCount() const;
    bool waitForConnections(std::size_t count, std::chrono::milliseconds timeout) const;

    // Request ids of the held replies, in arrival order.
    std::vector<std::uint32_t> heldRequestIds() const;
    // Sends held replies in the given order, each in its own write or all
    // glued into one; ids not held are skipped.
    void releaseHeld(const std::vector<std::uint32_t>& order, bool glue = false);

    // Actions on the latest client's connection, carried out on the server thread.
    void sendToClient(std::string bytes);
    void closeClient();
    void resetClient();

    // The bytes of one reply frame: {"request_id":id,"result":result} CR LF CR LF.
    static std::string replyFrame(std::uint32_t requestId, const Json::Value& result);

private:
    struct Client;
    struct Outgoing;
    void run();
    void acceptClient();
    void readClient(Client& client);
    void handleFrame(Client& client, const std::string& raw);
    bool sendsAtOnce(const Reply& reply) const;
    void schedule(int connection, std::string bytes, Clock::time_point due, Reply::Kind kind = Reply::Kind::Raw);
    void sendNow(Client& client, const std::string& bytes);
    void dropClient(int connection, bool reset);
    void queueForLatestClient(Reply::Kind kind, std::string bytes);
    void wake();
    Client* findClient(int connection);

    Options _options;
    std::uint16_t _port = 0;
    int _listenFd = -1;
    int _wakeFd = -1;

    mutable std::mutex _lock;
    mutable std::condition_variable _changed;
    Responder _responder;
    std::vector<Request> _requests;
    std::string _received;
    std::size_t _connections = 0;
    std::vector<std::pair<std::uint32_t, std::pair<int, Json::Value>>> _held;
    std::multimap<Clock::time_point, std::unique_ptr<Outgoing>> _outgoing;
    std::vector<std::unique_ptr<Client>> _clients;
    bool _stop = false;
    std::thread _thread;
};

} // namespace varnel::testing
