// zprobe: a small command-line probe over our Zenoh client.
//
//   zprobe connect <locator>
//   zprobe scout [--time MS] [--iface IPV4] [--group ADDR] [--port N]
//   zprobe sub <locator> <keyexpr> [--count N] [--time MS]
//   zprobe get <locator> <keyexpr> [name=HEX ...] [--payload FILE] [--params TEXT] [--timeout MS]
//   zprobe put <locator> <key> [--payload FILE | --text TEXT]
//   zprobe serve [--port N] [--time MS]    a stand-in peer on 127.0.0.1: echoes
//                                          every get, publishes "zprobe/tick" each second

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zenoh/Acceptor.h"
#include "zenoh/Attachment.h"
#include "zenoh/Scouting.h"
#include "zenoh/Session.h"

using namespace qz::varnelcore::zenoh;

namespace {

// Returns its own exit code so that callers can write "return usage()". 2 stands for a malformed
// command line, 1 for an operation that failed and 0 for success.
int usage() {
  std::fprintf(stderr,
               "usage:\n"
               "  zprobe connect <locator>\n"
               "  zprobe scout [--time MS] [--iface IPV4] [--group ADDR] [--port N]\n"
               "  zprobe sub <locator> <keyexpr> [--count N] [--time MS]\n"
               "  zprobe get <locator> <keyexpr> [name=HEX ...] [--payload FILE] [--params TEXT] [--timeout MS]\n"
               "  zprobe put <locator> <key> [--payload FILE | --text TEXT]\n"
               "  zprobe serve [--port N] [--time MS]\n"
               "Scouting honours VARNEL_SCOUTING=off.\n");
  return 2;
}

// Shows at most n bytes as two digits each and adds the dots only when something was cut: 16 bytes
// print as 32 digits, 17 bytes as the same 32 digits and "...".
std::string hexPrefix(ByteView b, size_t n = 16) {
  std::string s;
  char buf[4];
  for (size_t i = 0; i < b.size() && i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", b[i]);
    s += buf;
  }
  if (b.size() > n) s += "...";
  return s;
}

// Decodes two digits per byte, so "0aff" gives the bytes 10 and 255. An odd length fails at once;
// an empty string succeeds with no bytes, which lets "name=" carry an empty value.
std::optional<Bytes> parseHex(const std::string& hex) {
  if (hex.size() % 2) return std::nullopt;
  Bytes out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    char* end = nullptr;
    const std::string byte = hex.substr(i, 2);
    const long v = std::strtol(byte.c_str(), &end, 16);
    // strtol stops at the first character it cannot use, so the "g" in "1g" is still there and
    // fails the whole string.
    if (*end) return std::nullopt;
    out.push_back(static_cast<uint8_t>(v));
  }
  return out;
}

// nullopt means that the file could not be opened. An empty file gives a value with no bytes, so
// callers can tell the two apart.
std::optional<Bytes> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Options after the positional arguments: --name value pairs and bare name=hex entries.
struct Args {
  std::vector<std::string> positional;
  std::vector<std::pair<std::string, std::string>> options;
  // Searches in command-line order, so the first of two equal options wins: "--count 3 --count 5"
  // gives "3".
  std::optional<std::string> get(const std::string& name) const {
    for (auto& [k, v] : options)
      if (k == name) return v;
    return std::nullopt;
  }
};

// Starts at 2 because argv[1] is the command. An argument that begins with "--" takes the next one
// as its value whatever that looks like, so an option at the end of the line fails the parse.
// Names are not checked here.
std::optional<Args> parseArgs(int argc, char** argv) {
  Args a;
  for (int i = 2; i < argc; ++i) {
    std::string s = argv[i];
    if (s.rfind("--", 0) == 0) {
      if (i + 1 >= argc) return std::nullopt;
      a.options.emplace_back(s.substr(2), argv[++i]);
    } else {
      a.positional.push_back(s);
    }
  }
  return a;
}

// The default applies only when the option is absent: an explicit "--time 0" stays 0.
long number(const Args& a, const std::string& name, long def) {
  auto v = a.get(name);
  return v ? std::strtol(v->c_str(), nullptr, 10) : def;
}

// Prints the reason for a failure itself, so callers only test for null and return 1.
std::unique_ptr<Session> openSession(const std::string& locator) {
  SessionConfig cfg;
  cfg.endpoints = {locator};
  std::string err;
  auto s = Session::open(cfg, &err);
  if (!s) std::fprintf(stderr, "cannot open session: %s\n", err.c_str());
  else std::printf("session open to %s: peer %s (%s)\n", locator.c_str(), s->peerZid().hex().c_str(), roleName(s->peerRole()));
  return s;
}

// The session ended before the command did: say why, and fail.
int sessionEnded(const Session& s) {
  std::fprintf(stderr, "session ended: %s\n", s.closeReason().c_str());
  return 1;
}

int cmdScout(const Args& a) {
  ScoutConfig cfg;
  cfg.timeout = std::chrono::milliseconds(number(a, "time", 1000));
  if (auto v = a.get("iface")) cfg.interfaceAddress = *v;
  if (auto v = a.get("group")) cfg.group = *v;
  cfg.port = static_cast<uint16_t>(number(a, "port", 7446));
  int n = 0;
  const bool ran = scout(cfg, [&](const Hello& h) {
    ++n;
    std::printf("hello from %s: zid %s role %s locators", h.source.c_str(), h.zid.hex().c_str(), roleName(h.role));
    for (auto& l : h.locators) std::printf(" %s", l.c_str());
    std::printf("\n");
  });
  // A false result is different from a run that heard nobody: that one prints "0 hello(s)" and
  // succeeds.
  if (!ran) {
    std::fprintf(stderr, scoutingDisabled() ? "scouting disabled (VARNEL_SCOUTING=off)\n" : "scouting failed\n");
    return 1;
  }
  std::printf("%d hello(s)\n", n);
  return 0;
}

// Ends on whichever comes first: enough samples, the time limit or the end of the session. Of
// these only the last is a failure, so a run that times out with too few samples still returns 0.
int cmdSub(const Args& a) {
  if (a.positional.size() != 2) return usage();
  auto s = openSession(a.positional[0]);
  if (!s) return 1;
  const long count = number(a, "count", 10);
  std::mutex mu;
  std::condition_variable cv;
  long seen = 0;
  auto id = s->declareSubscriber(a.positional[1], [&](const Sample& smp) {
    std::lock_guard lk(mu);
    std::printf("sample %s: %zu bytes %s\n", std::string(smp.key).c_str(), smp.payload.size(), hexPrefix(smp.payload).c_str());
    std::fflush(stdout);
    ++seen;
    cv.notify_all();
  });
  if (!id) {
    std::fprintf(stderr, "Failed to declare Subscriber\n");
    return 1;
  }
  // The session has no end notification of its own: look at it a few times a second.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(number(a, "time", 10000));
  bool ended = false;
  std::unique_lock lk(mu);
  while (seen < count && std::chrono::steady_clock::now() < end) {
    if (!s->isOpen()) {
      ended = true;
      break;
    }
    // Waiting releases mu, which the sample callback needs to count. The wait is cut to 50 ms, or
    // to what is left before the deadline if that is less, so the next look at isOpen comes soon
    // and the limit is not overshot.
    cv.wait_until(lk, std::min(end, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
  }
  std::printf("%ld sample(s)\n", seen);
  std::fflush(stdout);
  return ended ? sessionEnded(*s) : 0;
}

// Issues one request and blocks until the second callback reports its end. The first callback runs
// once per reply, so a request that nobody answers still finishes, with a count of 0.
int cmdGet(const Args& a) {
  if (a.positional.size() < 2) return usage();
  auto s = openSession(a.positional[0]);
  if (!s) return 1;
  GetOptions g;
  AttachmentEntries entries;
  for (size_t i = 2; i < a.positional.size(); ++i) {
    const auto& e = a.positional[i];
    const auto eq = e.find('=');
    // An entry without "=" becomes nullopt here and so takes the same error path as bad hex.
    auto value = eq == std::string::npos ? std::nullopt : parseHex(e.substr(eq + 1));
    if (!value) {
      std::fprintf(stderr, "attachment entries are name=HEX: %s\n", e.c_str());
      return 2;
    }
    entries.emplace_back(e.substr(0, eq), *value);
  }
  g.attachment = serializeAttachment(entries);
  if (auto p = a.get("payload")) {
    g.payload = readFile(*p);
    if (!g.payload) {
      std::fprintf(stderr, "cannot read %s\n", p->c_str());
      return 1;
    }
  }
  if (auto p = a.get("params")) g.parameters = *p;
  g.timeout = std::chrono::milliseconds(number(a, "timeout", 5000));
  std::mutex mu;
  std::condition_variable cv;
  bool done = false, ended = false;
  int replies = 0;
  const bool issued = s->get(a.positional[1], g, [&](const Reply& r) {
    std::lock_guard lk(mu);
    ++replies;
    std::printf("%s %s: %zu bytes %s\n", r.ok ? "reply" : "error", std::string(r.key).c_str(), r.payload.size(),
                hexPrefix(r.payload).c_str());
    if (r.attachment) {
      if (auto m = parseAttachment(*r.attachment))
        for (auto& [k, v] : *m) std::printf("  attachment %s = %s\n", k.c_str(), hexPrefix(v, 64).c_str());
    }
  }, [&] {
    // Dropped because the session ended, not by the final reply or the time-out.
    // The session still reads as open while it drops its gets, but its end
    // already has a reason.
    const bool closed = !s->closeReason().empty();
    std::lock_guard lk(mu);
    ended = closed;
    done = true;
    cv.notify_all();
  });
  if (!issued) {
    std::fprintf(stderr, "Failed to perform get operation\n");
    return 1;
  }
  std::unique_lock lk(mu);
  // The predicate is tested before sleeping, so a completion that arrived before this line is not
  // missed. mu guards done, ended and replies against both callbacks.
  cv.wait(lk, [&] { return done; });
  std::printf("final: %d repl%s\n", replies, replies == 1 ? "y" : "ies");
  std::fflush(stdout);
  return ended ? sessionEnded(*s) : 0;
}

// Builds the payload before opening the session, so an unreadable file costs no connection.
// --payload takes precedence over --text, and with neither the put carries no bytes.
int cmdPut(const Args& a) {
  if (a.positional.size() != 2) return usage();
  Bytes payload;
  if (auto p = a.get("payload")) {
    auto b = readFile(*p);
    if (!b) return 1;
    payload = *b;
  } else if (auto t = a.get("text")) {
    payload.assign(t->begin(), t->end());
  }
  auto s = openSession(a.positional[0]);
  if (!s) return 1;
  return s->put(a.positional[1], payload) ? 0 : 1;
}

int cmdServe(const Args& a) {
  AcceptorConfig cfg;
  // Port 0 lets the system choose a free port. The line printed below then shows the real one, and
  // is flushed so that a script reading a pipe sees it at once.
  cfg.port = static_cast<uint16_t>(number(a, "port", 0));
  std::string err;
  auto acc = Acceptor::start(cfg, &err);
  if (!acc) {
    std::fprintf(stderr, "cannot start: %s\n", err.c_str());
    return 1;
  }
  std::printf("listening on %s\n", acc->locator().c_str());
  std::fflush(stdout);
  acc->declareQueryable("**", [](const IncomingQuery& q, std::shared_ptr<QueryResponder> r) {
    PutOptions o;
    o.attachment = q.attachment;
    // A query without a payload gets its own key back as the payload. Nothing finishes the
    // responder by hand: when the last reference to it goes, its destructor reports this handler
    // as done, which lets the final reply go out.
    r->reply(q.key, q.payload ? ByteView(*q.payload) : asBytes(q.key), o);
  });
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(number(a, "time", 60000));
  // The payload is the counter's eight bytes in the host's byte order. Pointing at the loop
  // variable works because publish copies the payload before it queues it. The deadline is looked
  // at once per tick, so the run may last up to about a second longer.
  for (uint64_t tick = 0; std::chrono::steady_clock::now() < end; ++tick) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&tick);
    acc->publish("zprobe/tick", ByteView(p, sizeof tick));
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  auto args = parseArgs(argc, argv);
  if (!args) return usage();
  const std::string cmd = argv[1];
  if (cmd == "scout") return cmdScout(*args);
  if (cmd == "connect") {
    if (args->positional.size() != 1) return usage();
    // The session is a temporary that is destroyed as soon as it has been tested, so this command
    // only shows that one can be opened.
    return openSession(args->positional[0]) ? 0 : 1;
  }
  if (cmd == "sub") return cmdSub(*args);
  if (cmd == "get") return cmdGet(*args);
  if (cmd == "put") return cmdPut(*args);
  if (cmd == "serve") return cmdServe(*args);
  return usage();
}
