#pragma once
// Runs tests/support/http_fixture.py (Python's http.server on 127.0.0.1, an
// ephemeral port) for the lifetime of the object. See the script for the
// modes it serves by path.

#include <optional>
#include <string>
#include <sys/types.h>

namespace varnel::testing {

class HttpFixtureServer {
public:
    struct Tls {
        std::string certFile, keyFile;
    };
    explicit HttpFixtureServer(std::optional<Tls> tls = std::nullopt);
    ~HttpFixtureServer();
    HttpFixtureServer(const HttpFixtureServer&) = delete;
    HttpFixtureServer& operator=(const HttpFixtureServer&) = delete;

    bool ok() const { return _port > 0; }
    int port() const { return _port; }
    const std::string& error() const { return _error; }

private:
    pid_t _pid = -1;
    int _stdin = -1;
    int _port = 0;
    std::string _error;
};

// A fresh folder under the system's temporary folder, removed with the object.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::string& path() const { return _path; }

private:
    std::string _path;
};

// Writes a self-signed certificate for localhost and 127.0.0.1 (cert.pem,
// key.pem) into `folder` with the openssl command; false when it failed.
bool makeSelfSignedCertificate(const std::string& folder, HttpFixtureServer::Tls& out);

} // namespace varnel::testing
