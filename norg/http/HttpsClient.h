#pragma once
// The shared part of our HTTP(S) clients over libcurl: the process-wide
// library set-up, the TLS settings and a DNS cache shared by the client's
// transfers. Requests take a strong reference to the client, so a client
// must be owned by a boost::shared_ptr (else boost::bad_weak_ptr).

#include "norg/core/log/LogSource.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/noncopyable.hpp>

#include <string>

namespace norg::system::util {

struct HttpsClientOptions {
    // Check the server's certificate (and name) on https requests.
    bool verifyPeer = true;
    // CA certificates to check against; empty: the system's CA store.
    std::string caFile;
    // Limit of one whole request, connect included. Shorter values are for tests.
    long requestTimeoutMs = 30000;
};

namespace https_detail {
// Runs the library's global set-up once per process, whichever thread comes first.
void initLibraryOnce();
// A share handle for DNS entries (one lock per data kind); null when the library has none.
void* makeDnsShare();
void releaseDnsShare(void* share);
} // namespace https_detail

template <class Handler>
class HttpsClient : public boost::enable_shared_from_this<HttpsClient<Handler>>, private boost::noncopyable {
public:
    explicit HttpsClient(const HttpsClientOptions& options)
        : _log("norg.system.util.HttpsClient"), _options(options)
    {
        https_detail::initLibraryOnce();
        _dnsShare = https_detail::makeDnsShare();
    }
    virtual ~HttpsClient() { https_detail::releaseDnsShare(_dnsShare); }

    bool verifyPeer() const { return _options.verifyPeer; }
    const std::string& caFile() const { return _options.caFile; }
    long requestTimeoutMs() const { return _options.requestTimeoutMs; }
    // The libcurl share handle (CURLSH*), or null.
    void* dnsShare() const { return _dnsShare; }

protected:
    LogSource _log;

private:
    const HttpsClientOptions _options;
    void* _dnsShare = nullptr;
};

} // namespace norg::system::util
