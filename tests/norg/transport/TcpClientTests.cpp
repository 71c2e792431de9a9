/*
 * Runs the TcpClient template over real loopback sockets, with a handler that writes down its
 * callbacks as text together with their error codes. The client's I/O thread adds events and
 * bytes, and the test thread waits for them under the same mutex and condition variable. A test
 * calls connect, then start, and then waits for an event before it looks at the state. Some
 * reports come before the matching state change, so the state is polled rather than read once.
 */
#include "norg/transport/TcpClient.h"
#include "tests/norg/transport/TransportTestSupport.h"

#include <boost/asio/error.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace varnel::testing;
using namespace std::chrono_literals;
using norg::system::util::TcpClientBase;
using norg::system::util::TcpEndpoint;

namespace {

// Declared ahead because the two types need each other: the client takes the handler as a template
// argument, and the handler derives from a class nested in the client. The handler is thus still
// incomplete when the client template is first instantiated.
class RecordingHandler;
using RecordingClient = norg::system::util::TcpClient<RecordingHandler, 4096>;

// Writes down every event of the client, in order, as text.
class RecordingHandler : public RecordingClient::EmptyTcpClientHandler {
public:
    void onResolved(const boost::shared_ptr<RecordingClient>&, const std::vector<TcpEndpoint>& endpoints) override
    {
        add("resolved " + std::to_string(endpoints.size()));
    }
    void onResolveError(const boost::shared_ptr<RecordingClient>&, const boost::system::error_code& e) override
    {
        add("resolve error", e);
    }
    void onConnected(const boost::shared_ptr<RecordingClient>& client, const TcpEndpoint& endpoint) override
    {
        // Stored before the event is added, so a test that has waited for "connected" reads a
        // valid thread id.
        ioThread = currentThreadId();
        add("connected " + endpoint.address);
        if (closeOnConnect)
            client->close(); // as the device connection does when the socket refuses its option
    }
    void onConnectError(const boost::shared_ptr<RecordingClient>&, const boost::system::error_code& e) override
    {
        add("connect error", e);
    }
    void onSendError(const boost::shared_ptr<RecordingClient>&, const boost::system::error_code& e) override
    {
        add("send error", e);
    }
    void onSendComplete(const boost::shared_ptr<RecordingClient>&) override { add("sent"); }
    void onReceiveError(const boost::shared_ptr<RecordingClient>&, const boost::system::error_code& e) override
    {
        add("receive error", e);
    }
    void onDataReceived(const boost::shared_ptr<RecordingClient>&, const void* data, std::size_t size) override
    {
        std::lock_guard<std::mutex> guard(_lock);
        _data.append(static_cast<const char*>(data), size);
        _changed.notify_all();
    }

    bool waitForEvent(const std::string& prefix, std::chrono::milliseconds timeout = 5s)
    {
        std::unique_lock<std::mutex> guard(_lock);
        return _changed.wait_for(guard, timeout, [&] {
            return std::any_of(_events.begin(), _events.end(), [&](const auto& e) { return e.first.rfind(prefix, 0) == 0; });
        });
    }
    // Counts the bytes of all reads so far, since the stream may arrive in pieces of any size.
    bool waitForData(std::size_t size, std::chrono::milliseconds timeout = 5s)
    {
        std::unique_lock<std::mutex> guard(_lock);
        return _changed.wait_for(guard, timeout, [&] { return _data.size() >= size; });
    }
    // Gives the code of the first matching event. Without a match it returns a default code, which
    // looks like success, so wait for the event first.
    boost::system::error_code errorOf(const std::string& prefix)
    {
        std::lock_guard<std::mutex> guard(_lock);
        for (const auto& e : _events) {
            if (e.first.rfind(prefix, 0) == 0)
                return e.second;
        }
        return {};
    }
    // Returns a copy made under the lock, so the caller can compare it while the I/O thread keeps
    // adding.
    std::vector<std::string> events()
    {
        std::lock_guard<std::mutex> guard(_lock);
        std::vector<std::string> names;
        for (const auto& e : _events)
            names.push_back(e.first);
        return names;
    }
    std::string data()
    {
        std::lock_guard<std::mutex> guard(_lock);
        return _data;
    }

    std::atomic<bool> closeOnConnect{false};
    std::atomic<pid_t> ioThread{0};

private:
    void add(const std::string& name, const boost::system::error_code& error = {})
    {
        std::lock_guard<std::mutex> guard(_lock);
        _events.emplace_back(name, error);
        _changed.notify_all();
    }
    std::mutex _lock;
    // Shared by events and data, so a waiter may wake for the other kind; the predicates above
    // check again each time.
    std::condition_variable _changed;
    std::vector<std::pair<std::string, boost::system::error_code>> _events;
    std::string _data;
};

boost::shared_ptr<RecordingClient> connectedClient(const FakeCommandServer& server)
{
    auto client = boost::make_shared<RecordingClient>();
    // True means that the attempt was accepted, not that it succeeded: a port nobody listens on
    // gives true as well.
    EXPECT_TRUE(client->connect("127.0.0.1", server.port()));
    client->start();
    EXPECT_TRUE(client->handler().waitForEvent("connected"));
    // The report comes before the state and the first read: a close that
    // raced it would leave the client failed without a read to abort.
    for (int i = 0; i < 5000 && client->state() != TcpClientBase::Connected; ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(client->state(), TcpClientBase::Connected);
    return client;
}

} // namespace

TEST(TcpClient, ConnectsOnceAndSendsBlocksInOrder)
{
    // Both write modes must keep the same order and deliver the same bytes; they differ below in
    // the "sent" event alone.
    for (const bool direct : {false, true}) {
        FakeCommandServer server;
        auto client = boost::make_shared<RecordingClient>();
        client->setDirectWrites(direct);
        ASSERT_TRUE(client->connect("127.0.0.1", server.port()));
        client->start();
        ASSERT_TRUE(client->handler().waitForEvent("connected"));
        // Waiting for "connected" guarantees that both entries exist, since it is the second
        // event.
        EXPECT_EQ(client->handler().events()[0], "resolved 1");
        EXPECT_EQ(client->handler().events()[1], "connected 127.0.0.1");
        for (int i = 0; i < 200 && client->state() != TcpClientBase::Connected; ++i)
            std::this_thread::sleep_for(1ms);
        EXPECT_EQ(client->state(), TcpClientBase::Connected);
        EXPECT_FALSE(client->connect("127.0.0.1", server.port()));

        // Blocks from several threads at once, some large enough to fill the
        // socket buffer: each thread's blocks arrive whole and in its order.
        client->send(std::vector<std::uint8_t>{});
        std::vector<std::thread> senders;
        // Bytes expected from the four threads. A thread's blocks add up to 100 * 4 + 997 * 4950 =
        // 4935550 bytes, so the total is 19742200. The empty block sent above must add nothing.
        std::size_t total = 0;
        for (int t = 0; t < 4; ++t) {
            for (int i = 0; i < 100; ++i)
                total += 4 + static_cast<std::size_t>(i) * 997;
            // t is captured by value because the loop changes it while the threads run.
            senders.emplace_back([&, t] {
                for (int i = 0; i < 100; ++i) {
                    std::string block = "<";
                    block += std::to_string(t);
                    block.append(static_cast<std::size_t>(i) * 997, 'a' + static_cast<char>(i % 26));
                    block += '>';
                    // The block has 3 + i * 997 bytes so far; this pads it to 4 + i * 997, and the
                    // next line makes the last byte '>'. For i = 0, "<0>" becomes "<0>." and then
                    // "<0>>".
                    block.resize(4 + static_cast<std::size_t>(i) * 997, '.');
                    block.back() = '>';
                    client->send(std::vector<std::uint8_t>(block.begin(), block.end()));
                }
            });
        }
        for (auto& sender : senders)
            sender.join();
        // The joins show that the send calls returned, not that the bytes arrived, so the server's
        // count is polled.
        for (int i = 0; i < 2000 && server.receivedBytes().size() < total; ++i)
            std::this_thread::sleep_for(2ms);
        const std::string received = server.receivedBytes();
        ASSERT_EQ(received.size(), total) << "direct " << direct;
        // Cut the stream back into blocks and check each thread's sequence.
        std::vector<int> nextOf(4, 0);
        std::size_t offset = 0;
        // Blocks of different threads may alternate, so the digit after '<' tells whose block this
        // is, and that thread's next index gives its length: 4, 1001, 1998 and so on. A torn or
        // swapped block puts a wrong byte where '<' or '>' is expected.
        while (offset < received.size()) {
            ASSERT_EQ(received[offset], '<');
            const int t = received[offset + 1] - '0';
            // Checked before t is used as an index into nextOf.
            ASSERT_TRUE(t >= 0 && t < 4);
            const std::size_t size = 4 + static_cast<std::size_t>(nextOf[t]) * 997;
            ASSERT_EQ(received[offset + size - 1], '>') << "direct " << direct;
            ++nextOf[t];
            offset += size;
        }
        EXPECT_EQ(nextOf, std::vector<int>(4, 100));
        if (!direct) {
            EXPECT_TRUE(client->handler().waitForEvent("sent"));
        }
        EXPECT_EQ(server.connectionCount(), 1u);
    }
}

TEST(TcpClient, DeliversPeerBytesAndReportsTheOrderlyCloseAsEndOfFile)
{
    FakeCommandServer server;
    auto client = connectedClient(server);
    // A client can be connected before the server has accepted it, and the server needs the
    // accepted socket to send.
    ASSERT_TRUE(server.waitForConnections(1, 5s));
    const std::string payload(100000, 'p'); // more than one read of the 4096-byte buffer
    server.sendToClient(payload);
    // At 4096 bytes a read this takes at least 25 deliveries, which the handler joins in order.
    ASSERT_TRUE(client->handler().waitForData(payload.size()));
    EXPECT_EQ(client->handler().data(), payload);
    server.closeClient();
    ASSERT_TRUE(client->handler().waitForEvent("receive error"));
    EXPECT_EQ(client->handler().errorOf("receive error"), boost::asio::error::eof);
    EXPECT_EQ(client->state(), TcpClientBase::Connected); // read errors leave the state alone
}

TEST(TcpClient, CloseAbortsThePendingRead)
{
    FakeCommandServer server;
    auto client = connectedClient(server);
    client->close();
    ASSERT_TRUE(client->handler().waitForEvent("receive error"));
    // A close from this side ends the read as operation_aborted, unlike the peer's close, which is
    // reported as eof.
    EXPECT_EQ(client->handler().errorOf("receive error"), boost::asio::error::operation_aborted);
}

TEST(TcpClient, RefusedConnectFailsOnceAndForGood)
{
    auto client = boost::make_shared<RecordingClient>();
    ASSERT_TRUE(client->connect("127.0.0.1", closedLoopbackPort()));
    client->start();
    client->start(); // a second start does nothing
    ASSERT_TRUE(client->handler().waitForEvent("connect error"));
    EXPECT_EQ(client->handler().errorOf("connect error"), boost::asio::error::connection_refused);
    for (int i = 0; i < 200 && client->state() != TcpClientBase::Failed; ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(client->state(), TcpClientBase::Failed);
    EXPECT_FALSE(client->connect("127.0.0.1", closedLoopbackPort()));
    // The exact list shows that neither the second start nor the refused second connect added an
    // event.
    EXPECT_EQ(client->handler().events(), (std::vector<std::string>{"resolved 1", "connect error"}));
}

TEST(TcpClient, CloseFromTheConnectReportLeavesNoReadNoWriteAndNotConnected)
{
    FakeCommandServer server;
    auto client = boost::make_shared<RecordingClient>();
    // Set before start, because the handler reads it on the I/O thread as soon as the connection
    // is made.
    client->handler().closeOnConnect = true;
    ASSERT_TRUE(client->connect("127.0.0.1", server.port()));
    client->start();
    ASSERT_TRUE(client->handler().waitForEvent("connected"));
    // Nothing is pending any more, so the I/O thread ends; by then every
    // completion has run.
    EXPECT_TRUE(threadEnds(client->handler().ioThread));
    EXPECT_EQ(client->state(), TcpClientBase::Failed);
    // Sending on the failed client must be silent: the list below has neither "sent" nor "send
    // error".
    client->send(std::vector<std::uint8_t>{1, 2, 3});
    EXPECT_EQ(client->handler().events(), (std::vector<std::string>{"resolved 1", "connected 127.0.0.1"}));
}

TEST(TcpClient, NeedsASharedOwner)
{
    // An object on the stack has no shared owner, so the client can't obtain a shared pointer to
    // itself, and both calls throw instead of starting work that could outlive it.
    RecordingClient client;
    EXPECT_THROW(client.connect("127.0.0.1", 1), boost::bad_weak_ptr);
    EXPECT_THROW(client.start(), boost::bad_weak_ptr);
}

TEST(TcpClient, CloseDuringConnectEndsTheAttempt)
{
    // A listener whose accept queue is full leaves further connects hanging.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port stays 0 and the system picks a free one at bind; getsockname below reads
    // back which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::vector<int> fillers;
    // Even a backlog of 0 may admit a connection, so several fillers are used. They are
    // non-blocking, because a blocking connect to the full queue would hang the test itself, and
    // they stay open to keep their places taken.
    for (int i = 0; i < 4; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers.push_back(fd);
    }

    auto client = boost::make_shared<RecordingClient>();
    ASSERT_TRUE(client->connect("127.0.0.1", ntohs(address.sin_port)));
    client->start();
    ASSERT_TRUE(client->handler().waitForEvent("resolved"));
    std::this_thread::sleep_for(50ms);
    // With a timeout of zero this just looks. The prefix covers success and failure, so hanging
    // means that the connect has had no outcome after the 50 ms above.
    const bool hanging = !client->handler().waitForEvent("connect", 0ms);
    if (hanging) {
        const auto start = std::chrono::steady_clock::now();
        client->close();
        // Wide for a loaded machine; the hanging connect itself lasts minutes.
        ASSERT_TRUE(client->handler().waitForEvent("connect error", 10s));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
        EXPECT_EQ(client->handler().errorOf("connect error"), boost::asio::error::operation_aborted);
        for (int i = 0; i < 200 && client->state() != TcpClientBase::Failed; ++i)
            std::this_thread::sleep_for(1ms);
        EXPECT_EQ(client->state(), TcpClientBase::Failed);
    }
    client.reset();
    for (const int fd : fillers)
        ::close(fd);
    ::close(listener);
    // Comes last because GTEST_SKIP returns from the test, and the sockets must be closed by then.
    if (!hanging)
        GTEST_SKIP() << "this network stack accepted the connect at once";
}
