#pragma once
// The device's HTTP interface: one synchronous request at a time per calling
// thread, any number of threads at once on one connection.
//
//   auto c = TarnwellHttpsConnection::create();   // verification on, system CA store
//   c->host = "192.0.2.7";                        // no scheme: plain HTTP
//   c->port = 80;                                 // left out of the URL when 0 or less
//   auto rq = boost::make_shared<TarnwellHttpsRequest>("PUT", "/config");
//   rq->body = ...;
//   auto rs = c->syncRequest(rq);                 // empty when the exchange failed
//   if (rs && !httpStatusError(rs->statusCode)) ...

#include "norg/http/HttpsClient.h"
#include "norg/http/HttpsRecords.h"

#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace norg::robot_platforms::detail {

// The client's template argument; it carries nothing.
struct TarnwellHttpsConnectionHandler {};

class TarnwellHttpsConnection : public system::util::HttpsClient<TarnwellHttpsConnectionHandler> {
public:
    // A connection with default options, an empty host and port 0.
    static boost::shared_ptr<TarnwellHttpsConnection> create();

    explicit TarnwellHttpsConnection(const system::util::HttpsClientOptions& options = {});
    ~TarnwellHttpsConnection() override;

    // Runs the request on the calling thread. Returns the response whatever
    // its HTTP status, or an empty pointer when no exchange completed (one
    // warn line says why). Throws boost::bad_weak_ptr, before sending
    // anything, when this connection is not owned by a boost::shared_ptr.
    boost::shared_ptr<TarnwellHttpsResponse> syncRequest(boost::shared_ptr<TarnwellHttpsRequest> request);

    std::string host;       // without a scheme for plain HTTP; "https://name" for TLS
    std::int32_t port = 0;  // added to the URL when positive
    // Base of the ids of the requests of this connection (a multiple of 65,536).
    std::uint32_t requestIdBase = 0;
};

// The URL of a request: host, ":port" when the port is positive, then the path.
std::string requestUrl(const std::string& host, std::int32_t port, const std::string& path);

// Received "Key: value" lines into a map: split at the first colon, one
// leading blank dropped; a line without a colon is key and value at once (our
// libcurl refuses such a response, other transports may not); later lines win.
std::map<std::string, HttpsHeaderValue> parseHeaderLines(const std::vector<std::string>& lines);

// The status code of a status line ("HTTP/1.1 404 Not Found" -> 404); 0 when unreadable.
int parseStatusCode(const std::string& statusLine);

// Success for a 2xx status; else the device error category's HTTP code:
// 400, 401, 403, 404, 500, 504 as they are, any other 5xx as 500, anything
// else (1xx, 3xx, other 4xx, unreadable) as 400.
boost::system::error_code httpStatusError(int statusCode);

} // namespace norg::robot_platforms::detail
