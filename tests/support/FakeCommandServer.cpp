/*
 * Plays the device end of a JSON command connection over TCP: it cuts what arrives into frames,
 * records them and answers as a replaceable responder decides. One server thread accepts, reads,
 * sends and closes; calls from tests change shared state under _lock and wake that thread through
 * an eventfd when there is something to send. Answers due at once are gathered per client and
 * leave when the read is handled, the others pass through _outgoing, sorted by due time. Clients
 * are addressed by connection number, so output for one that has gone is dropped.
 */
#include "tests/support/FakeCommandServer.h"

#include <json/reader.h>
#include <json/writer.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace varnel::testing {

namespace {

// Four bytes long: readClient relies on that length both in its look-back of three bytes and in
// the step past a match.
constexpr char kTerminator[] = "\r\n\r\n";

std::string compactJson(const Json::Value& value)
{
    // An empty indentation puts the whole value on one line. Line breaks inside strings are
    // escaped by the writer, so the terminator cannot turn up within a frame.
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

Json::Value doneResult()
{
    Json::Value result(Json::objectValue);
    result["code"] = 0;
    result["codestr"] = "done";
    return result;
}

} // namespace

// Owned by _clients. The two buffers belong to the server thread, which can therefore use them
// without the lock.
struct FakeCommandServer::Client {
    int fd = -1;
    int connection = 0;
    std::string pending;   // received bytes without a complete frame yet
    std::string immediate; // replies of the current read, sent when it is handled
};

// Holds a number rather than a Client pointer because the client may be dropped before the item
// falls due.
struct FakeCommandServer::Outgoing {
    int connection = 0;
    Reply::Kind kind = Reply::Kind::Raw; // Raw: send bytes; Close / Reset: end the connection
    std::string bytes;
};

FakeCommandServer::Reply FakeCommandServer::Reply::done()
{
    return withResult(doneResult());
}

// The result carries no request id; replyFrame adds it once the request is known.
FakeCommandServer::Reply FakeCommandServer::Reply::withResult(Json::Value result, std::chrono::microseconds delay)
{
    Reply reply;
    reply.kind = Kind::Result;
    reply.result = std::move(result);
    reply.delay = delay;
    return reply;
}

// The code stays 0 as in doneResult, so only codestr tells the error from a success.
FakeCommandServer::Reply FakeCommandServer::Reply::deviceError(const std::string& codestr)
{
    Json::Value result(Json::objectValue);
    result["code"] = 0;
    result["codestr"] = codestr;
    return withResult(result);
}

// Sent exactly as given, with no id or terminator added, so it can carry broken or partial frames.
// It also answers a request that did not parse, which a Result does not.
FakeCommandServer::Reply FakeCommandServer::Reply::rawBytes(std::string bytes, std::chrono::microseconds delay)
{
    Reply reply;
    reply.kind = Kind::Raw;
    reply.raw = std::move(bytes);
    reply.delay = delay;
    return reply;
}

// A null result stands for the plain "done" answer, filled in when releaseHeld runs.
FakeCommandServer::Reply FakeCommandServer::Reply::hold(Json::Value result)
{
    Reply reply;
    reply.kind = Kind::Hold;
    reply.result = std::move(result);
    return reply;
}

// The request is still recorded, so a test can wait for it and then watch the client time out.
FakeCommandServer::Reply FakeCommandServer::Reply::ignore()
{
    Reply reply;
    reply.kind = Kind::Ignore;
    return reply;
}

FakeCommandServer::Reply FakeCommandServer::Reply::close()
{
    Reply reply;
    reply.kind = Kind::Close;
    return reply;
}

FakeCommandServer::Reply FakeCommandServer::Reply::reset()
{
    Reply reply;
    reply.kind = Kind::Reset;
    return reply;
}

// Id 7 with the done result becomes {"request_id":7,"result":{"code":0,"codestr":"done"}} and the
// terminator.
std::string FakeCommandServer::replyFrame(std::uint32_t requestId, const Json::Value& result)
{
    Json::Value frame(Json::objectValue);
    frame["request_id"] = Json::UInt(requestId);
    frame["result"] = result;
    return compactJson(frame) + kTerminator;
}

FakeCommandServer::FakeCommandServer() : FakeCommandServer(Options{}) {}

FakeCommandServer::FakeCommandServer(Options options) : _options(std::move(options))
{
    _responder = [](const Request&) { return Reply::done(); };
    _listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (_listenFd < 0)
        throw std::runtime_error("FakeCommandServer: socket failed");
    int yes = 1;
    ::setsockopt(_listenFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 lets the kernel choose a free port; getsockname below reads back the one in use.
    address.sin_port = htons(_options.port);
    if (::inet_pton(AF_INET, _options.host.c_str(), &address.sin_addr) != 1)
        throw std::runtime_error("FakeCommandServer: bad host " + _options.host);
    if (::bind(_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(_listenFd, 64) != 0) {
        // Read before the close, which may overwrite errno.
        const std::string why = std::strerror(errno);
        ::close(_listenFd);
        throw std::runtime_error("FakeCommandServer: cannot listen: " + why);
    }
    socklen_t length = sizeof address;
    ::getsockname(_listenFd, reinterpret_cast<sockaddr*>(&address), &length);
    _port = ntohs(address.sin_port);
    _wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Started last, since run() uses the sockets, the responder and the options from its first
    // turn.
    _thread = std::thread([this] { run(); });
}

FakeCommandServer::~FakeCommandServer()
{
    {
        // The lock is held over the shutdowns because dropClient closes descriptors under it: a
        // number seen here cannot have been closed and reused meanwhile.
        std::lock_guard<std::mutex> guard(_lock);
        _stop = true;
        // Unblocks a write to a client that no longer reads.
        for (const auto& client : _clients)
            ::shutdown(client->fd, SHUT_RDWR);
    }
    // With no client and nothing queued the thread sleeps in poll without a timeout, so _stop
    // alone would not be noticed and the join would hang. The descriptors are closed only after
    // the join, when nobody polls them any more.
    wake();
    _thread.join();
    for (const auto& client : _clients)
        ::close(client->fd);
    ::close(_listenFd);
    ::close(_wakeFd);
}

// A request already being handled keeps the responder it copied; the new one serves those after
// it.
void FakeCommandServer::setResponder(Responder responder)
{
    std::lock_guard<std::mutex> guard(_lock);
    _responder = std::move(responder);
}

// A chunkSize of 0 sends each batch whole. Any other value also turns off the immediate path in
// sendsAtOnce, so replies then go through the queue.
void FakeCommandServer::setChunking(std::size_t chunkSize, std::chrono::microseconds gap)
{
    std::lock_guard<std::mutex> guard(_lock);
    _options.chunkSize = chunkSize;
    _options.chunkGap = gap;
}

std::vector<FakeCommandServer::Request> FakeCommandServer::requests() const
{
    std::lock_guard<std::mutex> guard(_lock);
    return _requests;
}

std::size_t FakeCommandServer::requestCount() const
{
    std::lock_guard<std::mutex> guard(_lock);
    return _requests.size();
}

// Counts from the server's start, not from this call: a count already reached returns true at
// once, and a timeout gives false. The request is recorded before its responder runs, so true does
// not mean it was answered.
bool FakeCommandServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> guard(_lock);
    return _changed.wait_for(guard, timeout, [&] { return _requests.size() >= count; });
}

std::string FakeCommandServer::receivedBytes() const
{
    std::lock_guard<std::mutex> guard(_lock);
    return _received;
}

std::size_t FakeCommandServer::connectionCount() const
{
    std::lock_guard<std::mutex> guard(_lock);
    return _connections;
}

// Connections that have ended still count, as _connections only grows.
bool FakeCommandServer::waitForConnections(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> guard(_lock);
    return _changed.wait_for(guard, timeout, [&] { return _connections >= count; });
}

std::vector<std::uint32_t> FakeCommandServer::heldRequestIds() const
{
    std::lock_guard<std::mutex> guard(_lock);
    std::vector<std::uint32_t> ids;
    for (const auto& held : _held)
        ids.push_back(held.first);
    return ids;
}

// Queues held answers in the given order, which may differ from that of the requests: {3, 1}
// answers 3 first. With glue the frames form one item that goes to the connection of the last id
// found, so the ids should share a connection.
void FakeCommandServer::releaseHeld(const std::vector<std::uint32_t>& order, bool glue)
{
    std::lock_guard<std::mutex> guard(_lock);
    const auto now = Clock::now();
    std::string glued;
    int gluedConnection = 0;
    for (const std::uint32_t id : order) {
        // Ids that are not held are skipped, and of two equal ids the one held first goes.
        auto found = std::find_if(_held.begin(), _held.end(), [&](const auto& held) { return held.first == id; });
        if (found == _held.end())
            continue;
        const int connection = found->second.first;
        // Copied out before the erase below destroys the entry.
        const Json::Value result = found->second.second.isNull() ? doneResult() : found->second.second;
        _held.erase(found);
        const std::string frame = replyFrame(id, result);
        if (glue) {
            glued += frame;
            gluedConnection = connection;
        } else {
            auto item = std::make_unique<Outgoing>();
            item->connection = connection;
            item->bytes = frame;
            _outgoing.emplace(now, std::move(item));
        }
    }
    if (glue && !glued.empty()) {
        auto item = std::make_unique<Outgoing>();
        item->connection = gluedConnection;
        item->bytes = std::move(glued);
        _outgoing.emplace(now, std::move(item));
    }
    wake();
}

void FakeCommandServer::sendToClient(std::string bytes)
{
    queueForLatestClient(Reply::Kind::Raw, std::move(bytes));
}

void FakeCommandServer::closeClient()
{
    queueForLatestClient(Reply::Kind::Close, {});
}

void FakeCommandServer::resetClient()
{
    queueForLatestClient(Reply::Kind::Reset, {});
}

void FakeCommandServer::queueForLatestClient(Reply::Kind kind, std::string bytes)
{
    {
        std::lock_guard<std::mutex> guard(_lock);
        auto item = std::make_unique<Outgoing>();
        // Numbers start at 1 and grow with each accept, so the count is also the newest client's
        // number. Before the first connection it is 0, which matches no client, and the item is
        // dropped.
        item->connection = static_cast<int>(_connections);
        item->kind = kind;
        item->bytes = std::move(bytes);
        _outgoing.emplace(Clock::now(), std::move(item));
    }
    wake();
}

void FakeCommandServer::wake()
{
    // The eventfd keeps its count until read, so a wake that comes just before the thread enters
    // poll is not lost. Takes no lock, so it may be called with _lock held.
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(_wakeFd, &one, sizeof one);
}

// For the server thread, which alone adds and removes clients and so may search without the lock.
// The pointer is valid until dropClient runs for that number.
FakeCommandServer::Client* FakeCommandServer::findClient(int connection)
{
    for (const auto& client : _clients) {
        if (client->connection == connection)
            return client.get();
    }
    return nullptr;
}

// Each turn takes what is due and sends it, or else polls. Poll entries are rebuilt every turn,
// since clients come and go in between.
void FakeCommandServer::run()
{
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<int> connections;
        int timeoutMs = -1;
        std::vector<std::unique_ptr<Outgoing>> due;
        {
            std::lock_guard<std::mutex> guard(_lock);
            if (_stop)
                return;
            const auto now = Clock::now();
            while (!_outgoing.empty() && _outgoing.begin()->first <= now) {
                // Moved out under the lock and sent after it is released, because sendNow and
                // dropClient lock it themselves.
                due.push_back(std::move(_outgoing.begin()->second));
                _outgoing.erase(_outgoing.begin());
            }
            if (!_outgoing.empty()) {
                // Rounded up, so 1500 µs waits 2 ms. Rounding down would turn the last fraction of
                // a millisecond into a timeout of 0 and spin until the item is due.
                const auto wait = std::chrono::ceil<std::chrono::milliseconds>(_outgoing.begin()->first - now);
                timeoutMs = static_cast<int>(std::max<std::int64_t>(1, wait.count()));
            }
            // Fixed places: 0 listens, 1 wakes, and clients start at 2, hence connections[i - 2]
            // below.
            fds.push_back({_listenFd, POLLIN, 0});
            fds.push_back({_wakeFd, POLLIN, 0});
            for (const auto& client : _clients) {
                fds.push_back({client->fd, POLLIN, 0});
                connections.push_back(client->connection);
            }
        }
        if (!due.empty()) {
            // Everything due for one client at once leaves in one write (glued).
            std::map<int, std::string> batches;
            for (auto& item : due) {
                if (item->kind == Reply::Kind::Raw) {
                    batches[item->connection] += item->bytes;
                    continue;
                }
                // Bytes queued ahead of a Close or Reset go out first; left in the batch they
                // would find the client gone.
                if (auto* client = findClient(item->connection); client && batches.count(item->connection)) {
                    sendNow(*client, batches[item->connection]);
                    batches.erase(item->connection);
                }
                dropClient(item->connection, item->kind == Reply::Kind::Reset);
            }
            for (const auto& [connection, bytes] : batches) {
                if (auto* client = findClient(connection))
                    sendNow(*client, bytes);
            }
            // Sending may have taken time and dropped clients, so look at the queue again before
            // waiting.
            continue;
        }
        if (::poll(fds.data(), fds.size(), timeoutMs) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents & POLLIN) {
            std::uint64_t count;
            // Sets the count back to 0, however many wakes came; otherwise every later poll would
            // return at once.
            [[maybe_unused]] auto got = ::read(_wakeFd, &count, sizeof count);
        }
        if (fds[0].revents & POLLIN)
            acceptClient();
        // A client accepted just above has no entry here and is polled from the next turn on.
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                if (auto* client = findClient(connections[i - 2]))
                    readClient(*client);
            }
        }
    }
}

void FakeCommandServer::acceptClient()
{
    const int fd = ::accept4(_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    // Without this the kernel may hold back small pieces and join them, which would undo the
    // chunking.
    int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    std::lock_guard<std::mutex> guard(_lock);
    auto client = std::make_unique<Client>();
    client->fd = fd;
    client->connection = static_cast<int>(++_connections);
    _clients.push_back(std::move(client));
    _changed.notify_all();
}

// Adds one read to the client's pending bytes and handles every frame now complete; a remainder
// waits for the next read.
void FakeCommandServer::readClient(Client& client)
{
    char buffer[65536];
    const ssize_t n = ::recv(client.fd, buffer, sizeof buffer, 0);
    // An orderly end and a failed read are treated alike. The client is destroyed here and must
    // not be touched afterwards.
    if (n <= 0) {
        dropClient(client.connection, false);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(_lock);
        _received.append(buffer, static_cast<std::size_t>(n));
    }
    // Only the last three old bytes can start a terminator that ends in the new ones.
    std::size_t from = client.pending.size() >= 3 ? client.pending.size() - 3 : 0;
    client.pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    std::size_t match;
    const int connection = client.connection;
    // With "{}\r\n" pending and "\r\n" arriving, the search starts at 1 and finds the terminator
    // at 2: the frame is "{}", start becomes 6 and nothing stays pending. For later frames of the
    // same read, start is the bound.
    while ((match = client.pending.find(kTerminator, std::max(from, start))) != std::string::npos) {
        const std::string raw = client.pending.substr(start, match - start);
        start = match + 4;
        handleFrame(client, raw);
        if (!findClient(connection))
            return; // the responder closed this client
    }
    client.pending.erase(0, start);
    // Immediate replies to everything this read held leave in one write.
    if (!client.immediate.empty()) {
        std::string bytes;
        bytes.swap(client.immediate);
        sendNow(client, bytes);
    }
}

bool FakeCommandServer::sendsAtOnce(const Reply& reply) const
{
    // Only while nothing is scheduled (ordering stays that of the queue) and
    // replies are not cut into pieces; caller holds the lock.
    return reply.delay.count() == 0 && _outgoing.empty() && _options.chunkSize == 0
        && (reply.kind == Reply::Kind::Result || reply.kind == Reply::Kind::Raw);
}

// Records the request first, then asks the responder, then sends, queues or holds the answer. A
// frame that is not valid is recorded and shown to the responder too.
void FakeCommandServer::handleFrame(Client& client, const std::string& raw)
{
    Request request;
    request.raw = raw;
    request.connection = client.connection;
    {
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        std::string errors;
        // isObject comes before the lookup because JsonCpp refuses a key on other values such as
        // arrays. An id that is missing, negative or a string leaves the request not valid.
        if (reader->parse(raw.data(), raw.data() + raw.size(), &request.frame, &errors) && request.frame.isObject()
            && request.frame["request_id"].isUInt()) {
            request.valid = true;
            request.requestId = request.frame["request_id"].asUInt();
            // Looking up a missing key adds it to the frame as null, so the recorded frame can
            // hold members the client never sent; raw keeps the text as received.
            request.command = request.frame["command"].isString() ? request.frame["command"].asString() : "";
            request.args = request.frame["args"];
        }
    }
    Responder responder;
    {
        std::lock_guard<std::mutex> guard(_lock);
        _requests.push_back(request);
        responder = _responder;
    }
    _changed.notify_all();
    // Called without the lock, so a responder may itself use the server, for example sendToClient.
    // It runs on the server thread: while it blocks, nothing is read or sent.
    Reply reply = responder ? responder(request) : Reply::done();
    {
        // Fast path: a reply due now goes out at the end of this read, not
        // through the queue and another turn of the poll loop.
        std::lock_guard<std::mutex> guard(_lock);
        if (sendsAtOnce(reply)) {
            if (reply.kind == Reply::Kind::Raw)
                client.immediate += reply.raw;
            else if (request.valid)
                client.immediate += replyFrame(request.requestId, reply.result);
            return;
        }
    }
    if (!client.immediate.empty()) {
        // Keep the order: what was answered at once leaves before anything queued.
        std::string bytes;
        bytes.swap(client.immediate);
        sendNow(client, bytes);
    }
    const auto due = Clock::now() + reply.delay;
    switch (reply.kind) {
    case Reply::Kind::Result:
        // Without a valid request there is no id to answer to, so a Result is dropped.
        if (request.valid)
            schedule(client.connection, replyFrame(request.requestId, reply.result), due);
        break;
    case Reply::Kind::Raw:
        schedule(client.connection, reply.raw, due);
        break;
    case Reply::Kind::Hold: {
        std::lock_guard<std::mutex> guard(_lock);
        _held.push_back({request.requestId, {client.connection, reply.result}});
        break;
    }
    case Reply::Kind::Ignore:
        break;
    case Reply::Kind::Close:
    case Reply::Kind::Reset:
        // Queued like the bytes, so that replies due earlier still leave before the connection
        // ends.
        schedule(client.connection, std::string(), due, reply.kind);
        break;
    }
}

// Does not wake the thread: handleFrame calls it on the server thread, which looks at the queue
// before it polls again.
void FakeCommandServer::schedule(int connection, std::string bytes, Clock::time_point due, Reply::Kind kind)
{
    std::lock_guard<std::mutex> guard(_lock);
    auto item = std::make_unique<Outgoing>();
    item->connection = connection;
    item->kind = kind;
    item->bytes = std::move(bytes);
    _outgoing.emplace(due, std::move(item));
}

// Takes the lock only to copy the options, so the caller must not hold it. Sending blocks when the
// client stops reading, and the destructor needs the lock then to shut the socket down.
void FakeCommandServer::sendNow(Client& client, const std::string& bytes)
{
    std::size_t chunk;
    std::chrono::microseconds gap;
    {
        std::lock_guard<std::mutex> guard(_lock);
        chunk = _options.chunkSize == 0 ? bytes.size() : _options.chunkSize;
        gap = _options.chunkGap;
    }
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        // Ten bytes with a chunk of 4 leave as 4, 4 and 2, with a gap after the first two pieces.
        const std::size_t piece = std::min(chunk, bytes.size() - offset);
        std::size_t sent = 0;
        while (sent < piece) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error; SIGPIPE would end
            // the test process.
            const ssize_t n = ::send(client.fd, bytes.data() + offset + sent, piece - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                if (n < 0 && errno == EINTR)
                    continue;
                // The client is not dropped here because callers up the stack still hold a
                // reference to it.
                return; // the client went away; its read side notices
            }
            sent += static_cast<std::size_t>(n);
        }
        offset += piece;
        if (gap.count() > 0 && offset < bytes.size())
            std::this_thread::sleep_for(gap);
    }
}

void FakeCommandServer::dropClient(int connection, bool reset)
{
    std::lock_guard<std::mutex> guard(_lock);
    auto found = std::find_if(_clients.begin(), _clients.end(), [&](const auto& c) { return c->connection == connection; });
    if (found == _clients.end())
        return;
    if (reset) {
        // Lingering for zero seconds makes the close discard unsent data and send a TCP reset
        // instead of an orderly end.
        linger abortive{1, 0};
        ::setsockopt((*found)->fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    }
    ::close((*found)->fd);
    _clients.erase(found);
    _changed.notify_all();
}

} // namespace varnel::testing
