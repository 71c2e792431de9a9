// The device HTTP client against a real HTTP(S) server on 127.0.0.1
// (tests/support/http_fixture.py).
#include "norg/http/TarnwellHttpsConnection.h"

#include "tests/norg/core/LogCapture.h"
#include "tests/support/HttpFixtureServer.h"
#include "tests/support/LoopbackPorts.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>
#include <json/json.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

using namespace norg::robot_platforms::detail;
using norg::system::util::HttpsClientOptions;
using norg::system::util::LogData;
using norg::system::util::LogFilter;
using norg::system::util::LogWarn;
using varnel::testing::HttpFixtureServer;

namespace {

// The source name on the client's log records; warnLines and the credentials test compare with it
// exactly, so a renamed source would make both count nothing.
constexpr const char* kSource = "norg.robot_platforms.detail.TarnwellHttpsConnection";

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }
std::string text(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

// Gives two lower-case digits per byte, high half first, which is the form of the echo's body_hex:
// the byte '{' (0x7b) becomes "7b". The elements are unsigned, so the shift yields an index from 0
// to 15.
std::string hex(const std::vector<std::uint8_t>& b)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto c : b) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The echo mode's answer: method, path, header pairs in arrival order, body.
Json::Value parseEcho(const TarnwellHttpsResponse& r)
{
    Json::Value v;
    Json::CharReaderBuilder b;
    std::string errors;
    const std::string body = text(r.body);
    std::unique_ptr<Json::CharReader> reader(b.newCharReader());
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
    // After a parse failure the caller goes on with whatever was read, and its own comparisons
    // fail too.
    EXPECT_TRUE(reader->parse(body.data(), body.data() + body.size(), &v, &errors)) << body;
    return v;
}

// The first header with exactly this name, case included. The marker "<absent>" keeps a header
// that was not sent apart from one sent with an empty value.
std::string echoHeader(const Json::Value& echo, const std::string& name)
{
    for (const auto& kv : echo["headers"])
        if (kv[0].asString() == name)
            return kv[1].asString();
    return "<absent>";
}

std::vector<std::string> echoHeaderNames(const Json::Value& echo)
{
    std::vector<std::string> out;
    for (const auto& kv : echo["headers"])
        out.push_back(kv[0].asString());
    return out;
}

// Counts the client's own records at exactly the warn level. Each comparison is a bool, added as 0
// or 1, so records of other sources held in the same capture do not disturb the count.
size_t warnLines(const std::vector<LogData>& records)
{
    size_t n = 0;
    for (const auto& r : records)
        n += r.source == kSource && r.level == LogWarn;
    return n;
}

// One server process serves the whole suite, since starting one for each test would be slow.
// SetUpTestSuite does not check it; SetUp does so before each test, and a failed ASSERT there
// keeps the test body from running against a dead server.
struct TarnwellHttps : ::testing::Test {
    static inline std::unique_ptr<HttpFixtureServer> server;
    static void SetUpTestSuite() { server = std::make_unique<HttpFixtureServer>(); }
    static void TearDownTestSuite() { server.reset(); }
    void SetUp() override { ASSERT_TRUE(server->ok()) << server->error(); }

    // Makes a new client for each call. It must be held by a shared pointer, because syncRequest
    // on any other object throws boost::bad_weak_ptr, as the ownership test shows.
    static boost::shared_ptr<TarnwellHttpsConnection> connection(const HttpsClientOptions& o = {})
    {
        auto c = boost::make_shared<TarnwellHttpsConnection>(o);
        c->host = "127.0.0.1";
        c->port = server->port();
        return c;
    }
    static boost::shared_ptr<TarnwellHttpsRequest> request(const std::string& method, const std::string& path)
    {
        return boost::make_shared<TarnwellHttpsRequest>(method, path);
    }
};

} // namespace

TEST(TarnwellHttpsUrl, HostPortAndPathMakeTheUrl)
{
    struct Case {
        std::int32_t port;
        const char* url;
    };
    for (const Case& c : {Case{0, "dev/p?q=1"}, Case{-5, "dev/p?q=1"}, Case{80, "dev:80/p?q=1"}, Case{8443, "dev:8443/p?q=1"}}) {
        SCOPED_TRACE(c.port);
        EXPECT_EQ(requestUrl("dev", c.port, "/p?q=1"), c.url);
    }
    const auto created = TarnwellHttpsConnection::create();
    EXPECT_EQ(created->host, "");
    EXPECT_EQ(created->port, 0);
    EXPECT_TRUE(created->verifyPeer());
    // The low 16 bits of a new connection's id base are zero.
    EXPECT_EQ(created->requestIdBase % 65536, 0u);
}

TEST(TarnwellHttpsStatus, StatusLinesAndTheirErrorCodes)
{
    struct Line {
        const char* line;
        int code;
    };
    // The code must have exactly three digits, so "20" and "2000" both give 0, and the protocol
    // must be HTTP, so "ICY" does too. The reason text may be empty or left out, as in "HTTP/2
    // 200".
    for (const Line& l : {Line{"HTTP/1.1 404 Not Found", 404}, Line{"HTTP/2 200", 200}, Line{"HTTP/1.0 500 ", 500},
             Line{"HTTP/1.1 20 OK", 0}, Line{"HTTP/1.1 2000 OK", 0}, Line{"ICY 200 OK", 0}, Line{"", 0}}) {
        SCOPED_TRACE(l.line);
        EXPECT_EQ(parseStatusCode(l.line), l.code);
    }
    struct Status {
        int status;
        int error;
    };
    // 401, 403, 404 and 504 keep their own codes. Other 5xx statuses fold into 500 (503 and 599),
    // and the rest that are not a success fold into 400, including 0 for an unreadable status line
    // and the statuses 101 and 302.
    for (const Status& s : {Status{200, 0}, Status{204, 0}, Status{0, 400}, Status{101, 400}, Status{302, 400},
             Status{400, 400}, Status{401, 401}, Status{403, 403}, Status{404, 404}, Status{418, 400},
             Status{500, 500}, Status{503, 500}, Status{504, 504}, Status{599, 500}}) {
        SCOPED_TRACE(s.status);
        const auto ec = httpStatusError(s.status);
        EXPECT_EQ(ec.value(), s.error);
        if (s.error) {
            // Comparing with a std::string compares the characters; two plain char pointers would
            // be compared by address.
            EXPECT_EQ(ec.category().name(), std::string("tarnwell"));
        }
    }
}

TEST(TarnwellHttpsHeaders, ReceivedLinesBecomeTheHeaderMap)
{
    // The first colon splits a line and one space after it is dropped, so "X-Two:  b" keeps " b"
    // and the URL keeps its later colons. A line without a colon becomes both key and value. Keys
    // differ by case, so "X-Dup" and "x-dup" are two entries, and the later "X-Dup: 2" replaces
    // the "1".
    const auto h = parseHeaderLines({"Content-Type: text/plain", "NoColonLine", "X-Two:  b", "X-None:", "X-Dup: 1",
                                     "X-Dup: 2", "x-dup: lower", "X-Url: http://a:1/b"});
    const std::map<std::string, std::string> expected = {{"Content-Type", "text/plain"}, {"NoColonLine", "NoColonLine"},
        {"X-Two", " b"}, {"X-None", ""}, {"X-Dup", "2"}, {"x-dup", "lower"}, {"X-Url", "http://a:1/b"}};
    // Copied into plain strings so that the whole map can be compared at once and printed on a
    // mismatch; isText is checked on the way.
    std::map<std::string, std::string> got;
    for (const auto& [k, v] : h) {
        EXPECT_TRUE(v.isText);
        got[k] = v.text;
    }
    EXPECT_EQ(got, expected);
}

TEST_F(TarnwellHttps, RequestsReachTheServerAsBuilt)
{
    norg::test::ScopedCapture capture;
    std::string binary = "{\"a\":1}";
    // The zero byte is appended as a char, because a literal with a zero inside would end there
    // when made into a string. The body is 7 + 1 + 10 = 18 bytes, and a client that took it for a
    // C string would send 7.
    binary += '\0';
    binary += "after zero";
    const std::string large(200000, '\0');  // over curl's "Expect: 100-continue" size: an interim response first

    struct Case {
        const char* name;
        std::string method;
        std::map<std::string, HttpsHeaderValue> headers;
        std::string body;
        std::vector<std::string> headerOrder;  // of ours, as the server saw them
    };
    // A header value is {isText, number, text}, so X-Num goes out as "42". B-Second is listed
    // before A-First on purpose: the map sorts them, and the server must see the sorted order.
    const std::vector<Case> cases = {
        {"PUT with a body holding a zero byte", "PUT", {}, binary, {}},
        {"large body", "PUT", {}, large, {}},
        {"no body", "PUT", {}, "", {}},
        {"headers in key order", "DELETE", {{"B-Second", {true, 0, "2"}}, {"A-First", {true, 0, "1"}}, {"X-Num", {false, 42, ""}}},
         "", {"A-First", "B-Second", "X-Num"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto rq = request(c.method, "/echo");
        rq->headers = c.headers;
        rq->body = bytes(c.body);
        const auto rs = connection()->syncRequest(rq);
        // ASSERT, since a failed request gives a null pointer and the next lines dereference it.
        ASSERT_TRUE(rs);
        // For the large body this also shows that the status line is that of the final response
        // and not of the interim one.
        EXPECT_EQ(rs->statusLine, "HTTP/1.1 200 OK");
        const Json::Value echo = parseEcho(*rs);
        EXPECT_EQ(echo["method"].asString(), c.method);
        EXPECT_EQ(echo["body_hex"].asString(), hex(bytes(c.body)));
        // An empty body must leave Content-Length out altogether, even for PUT, and not send "0".
        EXPECT_EQ(echoHeader(echo, "Content-Length"), c.body.empty() ? "<absent>" : std::to_string(c.body.size()));
        std::vector<std::string> ours;
        // Takes away the headers the client adds by itself. Whatever remains must be exactly the
        // caller's headers, so one more header added by the client would fail the comparison.
        for (const auto& name : echoHeaderNames(echo))
            if (name != "Host" && name != "Accept" && name != "Content-Length" && name != "Content-Type" && name != "Expect")
                ours.push_back(name);
        EXPECT_EQ(ours, c.headerOrder);
        if (c.headers.count("X-Num")) {
            EXPECT_EQ(echoHeader(echo, "X-Num"), "42");
        }
    }
    EXPECT_EQ(warnLines(capture.records()), 0u);

    // Port 0: the URL has no port part, so the host text may carry one.
    auto c = connection();
    c->host = "127.0.0.1:" + std::to_string(server->port());
    c->port = 0;
    const auto rs = c->syncRequest(request("GET", "/echo"));
    ASSERT_TRUE(rs);
    EXPECT_EQ(parseEcho(*rs)["path"].asString(), "/echo");
}

TEST_F(TarnwellHttps, FormFieldsTakeThePlaceOfTheBodyAndAMissingFileFailsTheRequest)
{
    varnel::testing::TempFolder dir;
    const std::string file = dir.path() + "/part.bin";
    // The stream is a temporary that closes at the end of this statement, so the content is on
    // disk before the request reads it.
    std::ofstream(file) << "content of the file";

    auto rq = request("POST", "/echo");
    // Set together with form fields to show that the fields win; the text must not turn up in what
    // the server received.
    rq->body = bytes("THE-BODY");
    // The first member of a form field selects its kind: 0 sends the text itself, 1 takes the text
    // as the path of a file whose content is sent.
    rq->formFields["note"] = {0, "plain text part"};
    rq->formFields["upload"] = {1, file};
    auto rs = connection()->syncRequest(rq);
    ASSERT_TRUE(rs);
    const Json::Value echo = parseEcho(*rs);
    // rfind with start 0 can match only at the beginning, so this is a prefix test; the boundary
    // after it differs from request to request.
    EXPECT_EQ(echoHeader(echo, "Content-Type").rfind("multipart/form-data; boundary=", 0), 0u);
    std::string body;
    // Turns the echoed hex back into bytes, two digits at a time ("4142" gives "AB"), so that the
    // parts can be searched as text.
    const std::string h = echo["body_hex"].asString();
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        body += char(std::stoi(h.substr(i, 2), nullptr, 16));
    EXPECT_NE(body.find("name=\"note\""), std::string::npos);
    EXPECT_NE(body.find("plain text part"), std::string::npos);
    EXPECT_NE(body.find("name=\"upload\""), std::string::npos);
    EXPECT_NE(body.find("content of the file"), std::string::npos);
    EXPECT_EQ(body.find("THE-BODY"), std::string::npos);
    EXPECT_LT(body.find("name=\"note\""), body.find("name=\"upload\""));  // key order

    // Started after the successful request, so that the one warn line counted below belongs to the
    // request with the missing file.
    norg::test::ScopedCapture capture;
    rq->formFields["upload"] = {1, dir.path() + "/missing.bin"};
    EXPECT_FALSE(connection()->syncRequest(rq));
    EXPECT_EQ(warnLines(capture.records()), 1u);
}

TEST_F(TarnwellHttps, ResponsesCarryStatusHeadersAndBody)
{
    struct Case {
        const char* path;
        const char* statusLine;
        int statusCode;
        const char* body;
        int error;
        std::map<std::string, std::string> headers;  // expected among the received ones
    };
    // An HTTP error status is still a response: 404 and 500 give a non-null result, and only
    // httpStatusError turns them into errors. For the redirect the status line and body are those
    // of the last response, while the headers of all hops gather in one map: X-Hop-3 to X-Hop-1
    // remain, and X-Same has the last hop's "0".
    const std::vector<Case> cases = {
        {"/status/200", "HTTP/1.1 200 OK", 200, "status 200", 0, {}},
        {"/status/404", "HTTP/1.1 404 Not Found", 404, "status 404", 404, {}},
        {"/status/500", "HTTP/1.1 500 Internal Server Error", 500, "status 500", 500, {}},
        {"/raw/lf", "HTTP/1.1 200 OK", 200, "ok", 0, {{"X-Lf", "yes"}, {"Content-Length", "2"}}},
        {"/raw/odd", "HTTP/1.1 200 OK", 200, "odd", 0,
         {{"X-Two", " b"}, {"X-Dup", "2"}, {"x-dup", "lower"}}},
        {"/redirect/3", "HTTP/1.1 200 OK", 200, "arrived", 0,
         {{"X-Hop-3", "3"}, {"X-Hop-2", "2"}, {"X-Hop-1", "1"}, {"X-Same", "0"}, {"Location", "/redirect/0"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto rs = connection()->syncRequest(request("GET", c.path));
        ASSERT_TRUE(rs);
        EXPECT_EQ(rs->statusLine, c.statusLine);
        EXPECT_EQ(rs->statusCode, c.statusCode);
        EXPECT_EQ(text(rs->body), c.body);
        EXPECT_EQ(httpStatusError(rs->statusCode).value(), c.error);
        for (const auto& [k, v] : c.headers) {
            SCOPED_TRACE(k);
            // Checked first because at() throws on a missing key, which would end the test without
            // naming the header.
            ASSERT_EQ(rs->headers.count(k), 1u);
            EXPECT_EQ(rs->headers.at(k).text, v);
            EXPECT_TRUE(rs->headers.at(k).isText);
        }
    }
}

TEST_F(TarnwellHttps, FailedExchangesGiveNothingAndOneWarnLine)
{
    const int closedPort = varnel::testing::closedLoopbackPort();

    HttpsClientOptions shortLimit;
    // Short enough to run out before the server answers "/slow/3000", so that case ends at the
    // limit and not with a response.
    shortLimit.requestTimeoutMs = 700;
    struct Case {
        const char* name;
        std::string host;
        std::int32_t port;
        std::string path;
        HttpsClientOptions options;
    };
    const std::vector<Case> cases = {
        {"six redirects", "127.0.0.1", server->port(), "/redirect/6", {}},
        {"closed port", "127.0.0.1", closedPort, "/echo", {}},
        {"answer after the request limit", "127.0.0.1", server->port(), "/slow/3000", shortLimit},
        {"redirect to a file", "127.0.0.1", server->port(), "/to-file", {}},
        {"header line without a colon (refused by libcurl)", "127.0.0.1", server->port(), "/raw/nocolon", {}},
        {"file scheme in the host", "file://", 0, "/etc/hostname", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case, so that the count of one warn line is per request and not a
        // running total.
        norg::test::ScopedCapture capture;
        auto conn = connection(c.options);
        conn->host = c.host;
        conn->port = c.port;
        EXPECT_FALSE(conn->syncRequest(request("GET", c.path)));
        const auto records = capture.records();
        ASSERT_EQ(warnLines(records), 1u);
        for (const auto& r : records)
            if (r.level == LogWarn) {
                // Only the beginning is compared, since the measured time and the reason after it
                // vary.
                EXPECT_EQ(r.message.rfind("GET " + c.path + " failed, time:", 0), 0u) << r.message;
            }
    }
}

TEST_F(TarnwellHttps, CredentialsStayOutOfTheDebugLog)
{
    LogFilter all;
    // Level 0 lets the debug lines through; without them the searches for secrets below would pass
    // on an empty log.
    all.minLevel = 0;
    const auto manager = norg::system::util::LogManager::instance();
    const LogFilter before = manager->filter();
    manager->setFilter(all);
    norg::test::ScopedCapture capture(all);
    auto rq = request("PUT", "/echo");
    rq->headers["Authorization"] = {true, 0, "Bearer secret-token"};
    // Written in lower case on purpose: the value must be withheld whatever the case of the
    // header's name.
    rq->headers["cookie"] = {true, 0, "session=secret-cookie"};
    rq->headers["X-Visible"] = {true, 0, "shown"};
    rq->formFields["password"] = {0, "secret-field"};
    const auto rs = connection()->syncRequest(rq);
    ASSERT_TRUE(rs);
    EXPECT_EQ(echoHeader(parseEcho(*rs), "Authorization"), "Bearer secret-token");  // sent as given
    std::string log;
    for (const auto& r : capture.records())
        if (r.source == kSource)
            log += r.message + "\n";
    manager->setFilter(before);
    EXPECT_NE(log.find("Sync requesting: [PUT] /echo"), std::string::npos) << log;
    EXPECT_NE(log.find("X-Visible: shown"), std::string::npos) << log;
    // The name of a form field is logged and its value left out, so the line is there while
    // "secret-field" is not.
    EXPECT_NE(log.find("form field password="), std::string::npos) << log;
    for (const char* secret : {"secret-token", "secret-cookie", "secret-field"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
}

TEST(TarnwellHttpsTls, SelfSignedServerIsRefusedUnlessTrustedOrUnchecked)
{
    varnel::testing::TempFolder dir;
    HttpFixtureServer::Tls tls;
    ASSERT_TRUE(varnel::testing::makeSelfSignedCertificate(dir.path(), tls));
    HttpFixtureServer server(tls);
    ASSERT_TRUE(server.ok()) << server.error();

    HttpsClientOptions trusted, unchecked;
    // Verification stays on here; the server's self-signed certificate serves as its own
    // authority.
    trusted.caFile = tls.certFile;
    unchecked.verifyPeer = false;
    struct Case {
        const char* name;
        HttpsClientOptions options;
        bool answered;
    };
    for (const Case& c : {Case{"default options", {}, false}, Case{"its certificate as CA file", trusted, true},
             Case{"verification off", unchecked, true}}) {
        SCOPED_TRACE(c.name);
        auto conn = boost::make_shared<TarnwellHttpsConnection>(c.options);
        conn->host = "https://127.0.0.1";
        conn->port = server.port();
        const auto rs = conn->syncRequest(boost::make_shared<TarnwellHttpsRequest>("GET", "/status/200"));
        EXPECT_EQ(bool(rs), c.answered);
        if (rs) {
            EXPECT_EQ(rs->statusCode, 200);
        }
    }
}

TEST_F(TarnwellHttps, ManyThreadsShareOneConnectionWhichGoesWithItsOwner)
{
    // Clients made on 8 threads at the same moment: the library is set up once.
    std::atomic<int> ready{0};
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        // Each thread reports itself ready and then spins until all 8 have, so that the clients
        // are made as nearly at once as possible. A thread that waited for its own start instead
        // would mostly run alone and hide a race in the library's setup.
        threads.emplace_back([&] {
            ++ready;
            while (ready < 8) {
            }
            auto c = connection();
            const auto rs = c->syncRequest(request("GET", "/status/200"));
            answered += rs && rs->statusCode == 200;
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(answered.load(), 8);

    auto shared = connection();
    // A weak pointer does not keep the connection alive, so it can tell below whether anything
    // else still does.
    boost::weak_ptr<TarnwellHttpsConnection> watch = shared;
    threads.clear();
    answered = 0;
    for (int i = 0; i < 8; ++i) {
        // The index is captured by value, because the loop changes it while the thread runs; the
        // rest is shared by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, i] {
            for (int k = 0; k < 50; ++k) {
                auto rq = request("PUT", "/echo");
                // Each body is different, for example "3/17", so a response handed to the wrong
                // thread would show as a mismatch.
                rq->body = bytes(std::to_string(i) + "/" + std::to_string(k));
                const auto rs = shared->syncRequest(rq);
                answered += rs && parseEcho(*rs)["body_hex"].asString() == hex(rq->body);
            }
        });
    }
    for (auto& t : threads)
        t.join();
    // 8 threads with 50 requests each.
    EXPECT_EQ(answered.load(), 400);
    // Drops the last owner. A finished request must not have left a reference behind, or the
    // connection would live on.
    shared.reset();
    EXPECT_TRUE(watch.expired());
}

TEST(TarnwellHttpsOwnership, AConnectionNotHeldBySharedPointerThrowsAndSendsNothing)
{
    // A bare listening socket instead of the fixture server: its port starts as 0, so the system
    // picks a free one, and a connection attempt would be completed and queued without an accept.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);

    TarnwellHttpsConnection onStack;
    onStack.host = "127.0.0.1";
    onStack.port = ntohs(a.sin_port);
    // The request needs a shared pointer to its connection, and for an object on the stack there
    // is none. The throw must come before anything is sent.
    EXPECT_THROW(onStack.syncRequest(boost::make_shared<TarnwellHttpsRequest>("GET", "/")), boost::bad_weak_ptr);
    pollfd p{listener, POLLIN, 0};
    // A queued connection would make the listener readable; 0 means that the 200 ms passed without
    // one.
    EXPECT_EQ(::poll(&p, 1, 200), 0) << "something connected";
    ::close(listener);
}
