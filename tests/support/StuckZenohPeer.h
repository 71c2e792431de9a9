#pragma once
// A Zenoh peer for tests that opens a session by hand (small receive buffer),
// subscribes to a key and never reads again. It keeps sending keep-alives,
// so its lease never runs out: only the acceptor's full queue shows it is stuck.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "zenoh/Codec.h"
#include "zenoh/Transport.h"

namespace zt {

using namespace qz::varnelcore::zenoh;

class StuckZenohPeer {
 public:
  StuckZenohPeer(uint16_t port, const std::string& key, uint64_t leaseMs) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return;
    }
    stream_ = std::make_unique<TcpStream>(fd);
    HandshakeOptions ho;
    ho.zid = ZenohId::random();
    ho.leaseMs = leaseMs;
    auto params = connectHandshake(*stream_, ho, nullptr);
    if (!params) return;
    DeclareMsg d;
    d.kind = DeclKind::Subscriber;
    d.id = 1;
    d.key.suffix = key;
    FrameMsg f;
    f.sn = params->txInitialSn;
    f.messages.push_back(d);
    Bytes body;
    Writer w(body);
    encodeFrame(w, f);
    ok_ = stream_->writeBatch(body);
    keepAlive_ = std::thread([this, leaseMs] {
      Bytes ka;
      Writer kw(ka);
      encodeKeepAlive(kw);
      std::unique_lock lk(mu_);
      while (!stop_ && stream_->writeBatch(ka)) cv_.wait_for(lk, std::chrono::milliseconds(leaseMs / 4));
    });
  }
  ~StuckZenohPeer() {
    {
      std::lock_guard lk(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (stream_) stream_->shutdown();
    if (keepAlive_.joinable()) keepAlive_.join();
  }
  bool ok() const { return ok_; }

 private:
  std::unique_ptr<TcpStream> stream_;
  bool ok_ = false;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread keepAlive_;
};

}  // namespace zt
