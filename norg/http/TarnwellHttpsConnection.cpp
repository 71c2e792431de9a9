/*
 * Runs HTTP requests to the device over libcurl and turns the raw answer into a response record.
 * syncRequest copies the request into a local HttpsTransfer, configures a fresh curl handle and
 * blocks while the callbacks collect status line, header lines and body in that transfer. The
 * parsing helpers then convert the collected text, and httpStatusError lets the caller judge the
 * status afterwards. Threads on one connection share its host, port, options and DNS cache, but no
 * transfer state. Host and port are read without a lock, so set them before requests start.
 */
#include "norg/http/TarnwellHttpsConnection.h"

#include "norg/core/exceptions/TarnwellErrorCategory.h"
#include "norg/core/util/RequestIdSeed.h"

#include <boost/make_shared.hpp>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <memory>
#include <vector>

namespace norg::robot_platforms::detail {

namespace {

system::util::LogSource gLog("norg.robot_platforms.detail.TarnwellHttpsConnection");

// Header values and form fields that may carry credentials stay out of the log.
constexpr const char* kHidden = "<hidden>";

// Compares in lower case because header names are case-insensitive: "Cookie" and "COOKIE" are both
// hidden. A new credential header must be added to the list in lower case.
bool isSecretHeader(const std::string& key)
{
    static const char* const kSecret[] = {"authorization", "proxy-authorization", "cookie"};
    std::string lower(key);
    // The unsigned char parameter matters: std::tolower is undefined for negative values other
    // than EOF, which a plain char can hold.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return std::any_of(std::begin(kSecret), std::end(kSecret), [&](const char* s) { return lower == s; });
}

std::string headerValueText(const HttpsHeaderValue& value)
{
    return value.isText ? value.text : std::to_string(value.number);
}

// One request in flight: what libcurl reads and what the callbacks fill.
// Everything it holds is released when it goes, on every path.
struct HttpsTransfer {
    std::string method, url;
    // libcurl does not copy this list, so it has to stay alive until the transfer is over.
    curl_slist* headerList = nullptr;
    std::vector<std::uint8_t> requestBody;
    std::string statusLine;
    std::vector<std::string> headerLines;
    std::vector<std::uint8_t> responseBody;
    boost::shared_ptr<void> client;  // keeps the connection alive while the request runs
    CURL* handle = nullptr;
    curl_mime* form = nullptr;

    HttpsTransfer() = default;
    HttpsTransfer(const HttpsTransfer&) = delete;
    HttpsTransfer& operator=(const HttpsTransfer&) = delete;
    ~HttpsTransfer()
    {
        // Freeing a null list or form does nothing, so a transfer abandoned half-way needs no
        // special case. The handle is cleaned up in this body, before the members go; `client`
        // therefore still holds the connection, and with it the DNS share, while the handle
        // detaches from it.
        curl_slist_free_all(headerList);
        curl_mime_free(form);
        if (handle)
            curl_easy_cleanup(handle);
    }
};

// libcurl hands over one header line per call, ended by CR LF or LF. A status
// line starts a new response (an interim one or a redirect's); the blank line
// ends a block.
size_t onHeaderLine(char* data, size_t size, size_t count, void* user)
{
    // The data is not zero-terminated, so its length comes from size * count.
    auto* t = static_cast<HttpsTransfer*>(user);
    const size_t n = size * count;
    std::string line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    // Each status line overwrites the previous one, while header lines accumulate. After "HTTP/1.1
    // 302 Found" and then "HTTP/1.1 200 OK", the 200 line remains, along with the headers of both
    // responses.
    if (line.rfind("HTTP/", 0) == 0)
        t->statusLine = line;
    else if (!line.empty())
        t->headerLines.push_back(std::move(line));
    // Any count other than the one received makes libcurl abort the transfer with a write error.
    return n;
}

// Called once per chunk, so the body is appended and never assigned; zero bytes in it are kept.
size_t onBody(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<HttpsTransfer*>(user);
    const size_t n = size * count;
    t->responseBody.insert(t->responseBody.end(), data, data + n);
    return n;
}

} // namespace

std::map<std::string, HttpsHeaderValue> parseHeaderLines(const std::vector<std::string>& lines)
{
    std::map<std::string, HttpsHeaderValue> out;
    for (const std::string& line : lines) {
        const auto colon = line.find(':');
        std::string key = line, value = line;
        if (colon != std::string::npos) {
            key = line.substr(0, colon);
            value = line.substr(colon + 1);
            if (!value.empty() && value.front() == ' ')
                value.erase(0, 1);
        }
        // Keys keep their spelling and the map compares case-sensitively, so "ETag" and "etag"
        // become two entries.
        out[key] = HttpsHeaderValue{true, 0, std::move(value)};
    }
    return out;
}

// Joins the parts without adding a slash: "robot", 80 and "/config" give "robot:80/config", and
// port 0 gives "robot/config".
std::string requestUrl(const std::string& host, std::int32_t port, const std::string& path)
{
    std::string url = host;
    if (port > 0) {
        url += ':';
        url += std::to_string(port);
    }
    url += path;
    return url;
}

int parseStatusCode(const std::string& statusLine)
{
    if (statusLine.rfind("HTTP/", 0) != 0)
        return 0;
    const auto space = statusLine.find(' ');
    // Three digits must follow the first space. In "HTTP/1.1 404 Not Found" the space is at index
    // 8, so at least 12 characters are needed and indexes 9 to 11 are read, building 4, 40, 404.
    if (space == std::string::npos || statusLine.size() < space + 4)
        return 0;
    int code = 0;
    for (size_t i = space + 1; i < space + 4; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(statusLine[i])))
            return 0;
        code = code * 10 + (statusLine[i] - '0');
    }
    // A longer number is rejected rather than cut: "HTTP/1.1 2000" gives 0. A line that ends right
    // after the code, such as "HTTP/2 200", is accepted.
    if (statusLine.size() > space + 4 && statusLine[space + 4] != ' ')
        return 0;
    return code;
}

boost::system::error_code httpStatusError(int statusCode)
{
    using tarnwell::TarnwellErrc;
    if (statusCode >= 200 && statusCode < 300)
        return {};
    // The exact codes come before the 5xx range below, which would otherwise turn 504 into the
    // general server error.
    switch (statusCode) {
    case 400: return tarnwell::make_error_code(TarnwellErrc::HttpBadRequest);
    case 401: return tarnwell::make_error_code(TarnwellErrc::HttpUnauthorized);
    case 403: return tarnwell::make_error_code(TarnwellErrc::HttpForbidden);
    case 404: return tarnwell::make_error_code(TarnwellErrc::HttpNotFound);
    case 504: return tarnwell::make_error_code(TarnwellErrc::HttpGatewayTimeout);
    default: break;
    }
    if (statusCode >= 500 && statusCode < 600)
        return tarnwell::make_error_code(TarnwellErrc::HttpInternalServerError);
    return tarnwell::make_error_code(TarnwellErrc::HttpBadRequest);
}

boost::shared_ptr<TarnwellHttpsConnection> TarnwellHttpsConnection::create()
{
    // make_shared provides the ownership that shared_from_this in syncRequest relies on.
    return boost::make_shared<TarnwellHttpsConnection>();
}

TarnwellHttpsConnection::TarnwellHttpsConnection(const system::util::HttpsClientOptions& options)
    : HttpsClient(options), requestIdBase(system::util::seedRequestId())
{
}

TarnwellHttpsConnection::~TarnwellHttpsConnection() = default;

// The request must not be null, as it is dereferenced at once. It is only read, and its body is
// copied into the transfer.
boost::shared_ptr<TarnwellHttpsResponse> TarnwellHttpsConnection::syncRequest(boost::shared_ptr<TarnwellHttpsRequest> request)
{
    const TarnwellHttpsRequest& rq = *request;
    auto response = boost::make_shared<TarnwellHttpsResponse>();
    const auto start = std::chrono::steady_clock::now();
    gLog.debug("Sync requesting: [%s] %s", rq.method.c_str(), rq.path.c_str());

    HttpsTransfer t;
    t.method = rq.method;
    t.url = requestUrl(host, port, rq.path);
    int index = 0;
    for (const auto& [key, value] : rq.headers) {
        const std::string line = key + ": " + headerValueText(value);
        t.headerList = curl_slist_append(t.headerList, line.c_str());
        const std::string shown = isSecretHeader(key) ? key + ": " + kHidden : line;
        gLog.debug("    Headers[%d] %s", index++, shown.c_str());
    }
    t.requestBody = rq.body;
    gLog.debug("    Body: %d bytes", static_cast<int>(t.requestBody.size()));
    t.client = shared_from_this();  // boost::bad_weak_ptr when not shared: nothing is sent

    t.handle = curl_easy_init();
    if (!t.handle) {
        gLog.warn("%s %s failed, create curl handle error", rq.method.c_str(), rq.path.c_str());
        return {};
    }
    CURL* h = t.handle;
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, verifyPeer() ? 1L : 0L);
    if (verifyPeer() && !caFile().empty())  // else the system's CA store
        curl_easy_setopt(h, CURLOPT_CAINFO, caFile().c_str());
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    // Each request gets a new handle, so without the share a name looked up once would be looked
    // up again next time. Entries stay valid for 600 seconds.
    if (dnsShare()) {
        curl_easy_setopt(h, CURLOPT_SHARE, static_cast<CURLSH*>(dnsShare()));
        curl_easy_setopt(h, CURLOPT_DNS_CACHE_TIMEOUT, 600L);
    }
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 524288L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 4500L);
    // Replaces only the method word; whether a body is sent is decided by the POST and form
    // options below.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, t.method.c_str());
    curl_easy_setopt(h, CURLOPT_URL, t.url.c_str());
    // A host text or a redirect must not turn the request into another protocol.
    curl_easy_setopt(h, CURLOPT_DEFAULT_PROTOCOL, "http");
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for time-outs, which would not be sound with several
    // threads sending at once.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    if (t.headerList)
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, t.headerList);
    if (!t.requestBody.empty()) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        // The size has to be set before the copy. Otherwise libcurl would measure the body as a C
        // string, and the bytes 1, 0, 2 would go out as one byte instead of three.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.requestBody.size()));
        curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, t.requestBody.data());
    }
    // Bounds the whole transfer, including the connect phase that has its own limit of 4500 ms
    // above.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, requestTimeoutMs());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeaderLine);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);

    if (!rq.formFields.empty()) {  // takes the place of a body
        // A file part that cannot be read fails the request before anything
        // is sent: the library notices only while sending, and a server that
        // answers before the whole form arrived made the cut-off form look
        // like a success.
        for (const auto& [name, field] : rq.formFields) {
            // The temporary stream only tests that the file opens and closes again at once;
            // libcurl opens it anew while sending, so the file must stay in place until then.
            if (field.fromFile == 0 || std::ifstream(field.text, std::ios::binary).good())
                continue;
            gLog.warn("%s %s failed: the file of form field %s cannot be read", rq.method.c_str(), rq.path.c_str(),
                      name.c_str());
            return {};
        }
        t.form = curl_mime_init(h);
        for (const auto& [name, field] : rq.formFields) {
            curl_mimepart* part = curl_mime_addpart(t.form);
            curl_mime_name(part, name.c_str());
            if (field.fromFile != 0)
                curl_mime_filedata(part, field.text.c_str());
            else
                curl_mime_data(part, field.text.c_str(), CURL_ZERO_TERMINATED);
            gLog.debug("form field %s=%s", name.c_str(), kHidden);
        }
        curl_easy_setopt(h, CURLOPT_MIMEPOST, t.form);
    }

    // An HTTP error status still counts as CURLE_OK here, so a 404 comes back as a normal
    // response; only a failed exchange takes the branch below.
    const CURLcode result = curl_easy_perform(h);
    if (result != CURLE_OK) {
        using std::chrono::duration_cast;
        using std::chrono::milliseconds;
        const auto end = std::chrono::steady_clock::now();
        // Both times are cut to whole milliseconds before subtracting, so 10.9 ms to 12.1 ms is
        // logged as 2.
        const auto elapsed = duration_cast<milliseconds>(end.time_since_epoch()).count() -
                             duration_cast<milliseconds>(start.time_since_epoch()).count();
        gLog.warn("%s %s failed, time:%d, result:%d", rq.method.c_str(), rq.path.c_str(), static_cast<int>(elapsed),
                  static_cast<int>(result));
        return {};
    }
    response->statusLine = t.statusLine;
    response->statusCode = parseStatusCode(t.statusLine);
    response->headers = parseHeaderLines(t.headerLines);
    response->body = std::move(t.responseBody);
    return response;
}

} // namespace norg::robot_platforms::detail
