/*
 * Uploads configuration files through the feature to a small socket server and checks what arrives
 * there and which outcome the caller sees. The upload helper writes the file, starts the server,
 * points a new feature at its port and keeps the recorded requests after the server is gone. The
 * tests cover the reshaped body, files that are refused before any transfer, the size limit, and
 * transfers that fail by status or connection.
 */
#include "tests/norg/features/system_resource/SystemResourceFixture.h"
#include "tests/norg/command/e2e/CommandClientFixture.h"
#include "tests/support/HttpFixtureServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <thread>

namespace {

using namespace system_resource_test;

// A one-connection-at-a-time HTTP server on 127.0.0.1 that records each
// request and answers with a fixed status.
class RecordingHttpServer {
public:
    struct Request {
        std::string method, path, body;
    };

    // Binding with port 0 lets the system choose a free port, which getsockname reads back. If a
    // step fails, the port stays 0 and no thread starts. The socket already listens when the
    // thread begins, so an early client simply queues.
    explicit RecordingHttpServer(int status) : _status(status)
    {
        _listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(_listen, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(_listen, 4) != 0
            || ::getsockname(_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        _port = ntohs(address.sin_port);
        _thread = std::thread([this] { serve(); });
    }
    ~RecordingHttpServer()
    {
        ::shutdown(_listen, SHUT_RDWR);
        // Shutting down the listening socket makes the blocked accept fail, which ends serve().
        // The descriptor is closed only after the join, so the thread cannot use a number that has
        // been given to something else.
        if (_thread.joinable())
            _thread.join();
        ::close(_listen);
    }

    int port() const { return _port; }
    std::vector<Request> requests()
    {
        // The server thread may be appending, so the caller gets a copy made under the lock.
        std::lock_guard<std::mutex> guard(_lock);
        return _requests;
    }

private:
    void serve()
    {
        for (;;) {
            const int fd = ::accept(_listen, nullptr, nullptr);
            if (fd < 0)
                return;
            handle(fd);
            ::close(fd);
        }
    }

    // Header names are matched in lower case, so `name` must be given in lower case; the value
    // keeps its original case. A missing header gives an empty string.
    static std::string headerValue(const std::string& head, const std::string& name)
    {
        std::string lower = head;
        for (char& c : lower)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        const auto at = lower.find("\r\n" + name + ":");
        if (at == std::string::npos)
            return {};
        // The 3 covers the leading CR LF and the colon.
        auto begin = at + name.size() + 3;
        while (begin < head.size() && head[begin] == ' ')
            ++begin;
        // For the last header no CR LF follows, since the head was cut before the blank line. The
        // search then gives npos, and substr clamps the huge length to the end of the text.
        return head.substr(begin, head.find("\r\n", begin) - begin);
    }

    void handle(int fd)
    {
        std::string data;
        char buffer[4096];
        std::size_t headEnd;
        while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            data.append(buffer, std::size_t(n));
        }
        const std::string head = data.substr(0, headEnd);
        // The leading "0" makes a missing header parse as 0 instead of throwing; "57" becomes
        // "057", still 57 in base ten.
        const std::size_t length = std::stoul("0" + headerValue(head, "content-length"));
        // A client that announces "Expect: 100-continue" may hold back its body until it gets this
        // interim answer.
        if (headerValue(head, "expect").find("100") != std::string::npos)
            ::send(fd, "HTTP/1.1 100 Continue\r\n\r\n", 25, MSG_NOSIGNAL);
        // The reads above may have taken in part of the body already; only the remainder is still
        // to be received.
        std::string body = data.substr(headEnd + 4);
        while (body.size() < length) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            body.append(buffer, std::size_t(n));
        }
        // For "PUT /a HTTP/1.1" the spaces are at 3 and 6, so the path starts at 4 and is 6 - 3 -
        // 1 = 2 characters long.
        const auto firstSpace = head.find(' ');
        const auto secondSpace = head.find(' ', firstSpace + 1);
        {
            // Recording comes before the reply, so a client that has its answer can rely on the
            // request being in the list.
            std::lock_guard<std::mutex> guard(_lock);
            _requests.push_back({head.substr(0, firstSpace), head.substr(firstSpace + 1, secondSpace - firstSpace - 1), body});
        }
        const std::string reply = "HTTP/1.1 " + std::to_string(_status) + " X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    }

    int _status;
    int _listen = -1;
    int _port = 0;
    std::mutex _lock;
    std::vector<Request> _requests;
    std::thread _thread;
};

class CustomizedConfigUpload : public SystemResourceTest {
protected:
    // Runs one upload against a fresh server that lives only for this call. A nonzero `port` sends
    // the feature elsewhere. `requests` is replaced each time, so it never mixes two uploads.
    bool upload(const std::string& fileBytes, int status = 200, int port = 0)
    {
        const std::string path = folder.path() + "/custom.json";
        // The temporary stream closes at the end of the statement, so the bytes are written out
        // before the feature reads them.
        std::ofstream(path, std::ios::binary) << fileBytes;
        RecordingHttpServer http(status);
        feature = boost::make_shared<TarnwellSystemResourceImpl>(client, timingFor(port ? port : http.port()));
        const bool ok = feature->updateCustomizedConfig(path);
        requests = http.requests();
        return ok;
    }
    SystemResourceTiming timingFor(int port)
    {
        SystemResourceTiming t;
        t.configServicePort = port;
        return t;
    }

    varnel::testing::TempFolder folder;
    std::vector<RecordingHttpServer::Request> requests;
};

const char* const kPlain = R"({"base_user_cfg":{"speed":0.5},"tarnwell_customized_cfg":[1,"two"],
    "agent_customized_cfg":"é","varnel_customized_cfg":{"a":null},"other":7})";
// Each section moves to a new key, base_user_cfg even one level deeper under base.user, and
// "other" is dropped. The keys come out sorted and the line ends with a newline.
const char* const kPlainBody
    = R"({"agent":"é","base":{"user":{"speed":0.5}},"tarnwelld":[1,"two"],"varnel":{"a":null}})"
      "\n";

TEST_F(CustomizedConfigUpload, PutsTheFourSectionsAsOneCompactLine)
{
    ASSERT_TRUE(upload(kPlain));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "PUT");
    EXPECT_EQ(requests[0].path, "/service/system/cube/config");
    EXPECT_EQ(requests[0].body, kPlainBody);

    // A byte-order mark and comments change nothing that is sent.
    const std::string commented = "\xEF\xBB\xBF// user settings\n"
                                  R"({"base_user_cfg": /* inline */ {"speed": 0.5},
                                      "tarnwell_customized_cfg": [1, "two"], // trailing
                                      "agent_customized_cfg": "é", "varnel_customized_cfg": {"a": null}, "other": 7})";
    ASSERT_TRUE(upload(commented));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, kPlainBody);

    // Only these two sections are required; the absent ones are sent as null.
    ASSERT_TRUE(upload(R"({"base_user_cfg":1,"tarnwell_customized_cfg":2})"));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, "{\"agent\":null,\"base\":{\"user\":1},\"tarnwelld\":2,\"varnel\":null}\n");
}

TEST_F(CustomizedConfigUpload, FilesThatDoNotQualifySendNothing)
{
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", ""},
        {"only a byte-order mark", "\xEF\xBB\xBF"},
        {"malformed", R"({"base_user_cfg":1,)"},
        {"without tarnwell_customized_cfg", R"({"base_user_cfg":1})"},
        {"without base_user_cfg", R"({"tarnwell_customized_cfg":1})"},
        {"array root", R"([{"base_user_cfg":1,"tarnwell_customized_cfg":2}])"},
        {"number root", "5"},
        {"null root", "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The server would answer 200, so a false result here comes from the file's content and
        // not from the transfer.
        EXPECT_FALSE(upload(c.bytes));
        EXPECT_TRUE(requests.empty());
    }
    feature = boost::make_shared<TarnwellSystemResourceImpl>(client, timingFor(1));
    EXPECT_FALSE(feature->updateCustomizedConfig(folder.path() + "/missing.json"));
    EXPECT_FALSE(feature->updateCustomizedConfig(folder.path()));
}

TEST_F(CustomizedConfigUpload, FileAboveSixteenMebibytesIsRefused)
{
    const std::string path = folder.path() + "/huge.json";
    {
        std::ofstream out(path, std::ios::binary);
        // The filler alone is exactly 16 MiB, so the JSON around it pushes the file over the
        // limit. The content is well formed with both required sections, which leaves size as the
        // reason for refusal.
        out << R"({"base_user_cfg":")" << std::string((16u << 20), 'x') << R"(","tarnwell_customized_cfg":1})";
    }
    RecordingHttpServer http(200);
    feature = boost::make_shared<TarnwellSystemResourceImpl>(client, timingFor(http.port()));
    EXPECT_FALSE(feature->updateCustomizedConfig(path));
    EXPECT_TRUE(http.requests().empty());
}

TEST_F(CustomizedConfigUpload, RefusedOrFailedTransferIsFalse)
{
    EXPECT_FALSE(upload(kPlain, 500));
    // The request did arrive, so the false result comes from the status 500.
    EXPECT_EQ(requests.size(), 1u);
    EXPECT_FALSE(upload(kPlain, 404));
    EXPECT_TRUE(upload(kPlain, 204));
    EXPECT_FALSE(upload(kPlain, 200, command_test::closedLoopbackPort()));
}

} // namespace
