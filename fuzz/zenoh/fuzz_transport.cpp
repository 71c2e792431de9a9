// libFuzzer target for the receive path of a session: the input is a stream
// of length-prefixed batches fed through sequence-number checks, fragment
// reassembly (bounded to 1 MiB here) and message decoding.

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "zenoh/Transport.h"

using namespace qz::varnelcore::zenoh;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  ::close(fds[1]);
  LinkParams p;
  p.patch = data[0] & 1;
  p.snModulus = snModulusForResolution(static_cast<uint8_t>(data[0] >> 1));
  p.rxInitialSn = 0;
  auto t = Transport::create(std::make_unique<TcpStream>(fds[0]), p, 1u << 20);
  size_t pos = 1, delivered = 0;
  while (pos + 2 <= size) {
    const size_t len = data[pos] | (data[pos + 1] << 8);
    pos += 2;
    if (len > size - pos) break;
    if (!t->processBatchForTest(ByteView(data + pos, len), [&](const NetworkMessage&) { ++delivered; })) break;
    pos += len;
  }
  return 0;
}
