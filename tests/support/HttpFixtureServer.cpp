/*
 * Runs the Python fixture script as a child process and learns from its standard output which port
 * it took. The constructor returns once the port line has arrived or the start has failed, and the
 * destructor ends and reaps the child. The temporary folder and the certificate helper supply the
 * files a TLS run needs.
 */
#include "tests/support/HttpFixtureServer.h"
#include "tests/support/TestPaths.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <vector>

namespace varnel::testing {

namespace {

std::string fixtureScript()
{
    const std::filesystem::path script = varnel::test::sourceDir() / "tests/support/http_fixture.py";
    return std::filesystem::exists(script) ? script.string() : std::string();
}

} // namespace

HttpFixtureServer::HttpFixtureServer(std::optional<Tls> tls)
{
    const std::string script = fixtureScript();
    if (script.empty()) {
        _error = "http_fixture.py not found in the source tree";
        return;
    }
    std::vector<std::string> argv{"python3", script};
    if (tls) {
        argv.insert(argv.end(), {"--cert", tls->certFile, "--key", tls->keyFile});
    }
    // The pointers lead into argv's own strings, so argv must not change from here until exec.
    std::vector<char*> args;  // built before fork: the child only calls exec
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    int in[2], out[2];
    // Close-on-exec drops the original pipe ends in the child, while the copies dup2 makes on 0
    // and 1 stay open.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
        _error = "pipe failed";
        return;
    }
    _pid = ::fork();
    if (_pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::execvp("python3", args.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    _stdin = in[1];
    // Wait for "PORT <n>".
    std::string text;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // Short polls let the deadline be checked about every 100 ms. If exec fails, the child exits,
    // the pipe reaches its end and the loop stops early.
    while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buf[256];
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0)
            break;
        text.append(buf, size_t(n));
    }
    ::close(out[0]);
    // "PORT 8123" gives 8123, read from offset 5. Other text leaves the port at 0, so ok() is
    // false.
    if (text.rfind("PORT ", 0) == 0)
        _port = std::atoi(text.c_str() + 5);
    if (_port <= 0)
        _error = "http_fixture.py did not start: " + text;
}

HttpFixtureServer::~HttpFixtureServer()
{
    if (_stdin >= 0)
        ::close(_stdin);
    // A pid of -1 must not reach kill, which would then signal every process it may.
    if (_pid > 0) {
        ::kill(_pid, SIGTERM);
        ::waitpid(_pid, nullptr, 0);
    }
}

TempFolder::TempFolder()
{
    // mkdtemp fills in the X's in place. On failure the path stays empty and the destructor
    // removes nothing.
    std::string tmpl = (std::filesystem::temp_directory_path() / "varnel-test-XXXXXX").string();
    if (::mkdtemp(tmpl.data()))
        _path = tmpl;
}

TempFolder::~TempFolder()
{
    std::error_code ec;
    if (!_path.empty())
        std::filesystem::remove_all(_path, ec);
}

bool makeSelfSignedCertificate(const std::string& folder, HttpFixtureServer::Tls& out)
{
    out.certFile = folder + "/cert.pem";
    out.keyFile = folder + "/key.pem";
    const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                                " -subj /CN=localhost -addext subjectAltName=IP:127.0.0.1,DNS:localhost"
                                " -keyout '" + out.keyFile + "' -out '" + out.certFile + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0 && std::filesystem::exists(out.certFile);
}

} // namespace varnel::testing
