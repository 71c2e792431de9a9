#pragma once
// Byte-level primitives of the Zenoh wire format: VLE integers, z-bytes and a
// bounds-checked reader. Every length read from the wire is checked against
// what is left, in 64-bit arithmetic, before anything is touched.

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qz::varnelcore::zenoh {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

inline ByteView asBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
inline std::string_view asText(ByteView b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Raised by Reader on truncated or out-of-range input; the transport turns it
// into a clean session close.
class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Bounds used by the reference codec for decoded integers and lengths.
inline constexpr uint64_t kMaxZ8 = 0xFF;
inline constexpr uint64_t kMaxZ16 = 0xFFFF;
inline constexpr uint64_t kMaxZ32 = 0xFFFFFFFF;

// A large byte range that a Writer references instead of copying; it belongs
// at offset `at` of the Writer's buffer (before the byte stored there).
struct ExternalPiece {
  size_t at;
  ByteView data;
};

class Writer {
 public:
  explicit Writer(Bytes& out) : out_(out) {}
  // With a piece list, raw ranges of at least kExternalMin bytes are only
  // referenced (the caller keeps them alive until the bytes are sent).
  Writer(Bytes& out, std::vector<ExternalPiece>* pieces) : out_(out), pieces_(pieces) {}
  static constexpr size_t kExternalMin = 16 * 1024;
  void u8(uint8_t v) { out_.push_back(v); }
  void u16le(uint16_t v) {
    out_.push_back(static_cast<uint8_t>(v & 0xFF));
    out_.push_back(static_cast<uint8_t>(v >> 8));
  }
  void vle(uint64_t v) {
    int n = 0;
    while (v >= 0x80 && n < 8) {
      out_.push_back(static_cast<uint8_t>((v & 0x7F) | 0x80));
      v >>= 7;
      ++n;
    }
    out_.push_back(static_cast<uint8_t>(v));
  }
  void raw(ByteView b) {
    if (pieces_ && b.size() >= kExternalMin) pieces_->push_back({out_.size(), b});
    else out_.insert(out_.end(), b.begin(), b.end());
  }
  void zbytes(ByteView b) {
    vle(b.size());
    raw(b);
  }
  void zstring(std::string_view s) { zbytes(asBytes(s)); }
  Bytes& buffer() { return out_; }

 private:
  Bytes& out_;
  std::vector<ExternalPiece>* pieces_ = nullptr;
};

inline size_t vleSize(uint64_t v) {
  size_t n = 1;
  while (v >= 0x80 && n < 9) {
    v >>= 7;
    ++n;
  }
  return n;
}

class Reader {
 public:
  explicit Reader(ByteView data) : data_(data) {}
  size_t remaining() const { return data_.size() - pos_; }
  bool empty() const { return pos_ >= data_.size(); }
  size_t position() const { return pos_; }

  uint8_t peek() const {
    need(1);
    return data_[pos_];
  }
  uint8_t u8() {
    need(1);
    return data_[pos_++];
  }
  uint16_t u16le() {
    need(2);
    uint16_t v = static_cast<uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
    pos_ += 2;
    return v;
  }
  uint64_t vle(uint64_t max = UINT64_MAX) {
    uint64_t v = 0;
    int shift = 0;
    for (int i = 0; i < 9; ++i) {
      uint8_t b = u8();
      if (i == 8) {  // the ninth byte carries a full 8 bits
        v |= static_cast<uint64_t>(b) << 56;
        break;
      }
      v |= static_cast<uint64_t>(b & 0x7F) << shift;
      if (!(b & 0x80)) break;
      shift += 7;
    }
    if (v > max) throw DecodeError("integer out of range");
    return v;
  }
  ByteView raw(uint64_t n) {
    need(n);
    ByteView v = data_.subspan(pos_, static_cast<size_t>(n));
    pos_ += static_cast<size_t>(n);
    return v;
  }
  ByteView zbytes(uint64_t maxLen = kMaxZ32) { return raw(vle(maxLen)); }
  std::string_view zstring(uint64_t maxLen = kMaxZ16) { return asText(zbytes(maxLen)); }
  ByteView rest() { return raw(remaining()); }
  // After a "truncated message" error: how long the data would have had to
  // be for the failed read (saturating), so a caller holding only the start
  // of a message learns the size it declares. 0 before any such error.
  uint64_t neededSize() const { return needed_; }

 private:
  void need(uint64_t n) const {
    const uint64_t left = static_cast<uint64_t>(data_.size() - pos_);
    if (n <= left) return;
    needed_ = n > UINT64_MAX - pos_ ? UINT64_MAX : pos_ + n;
    throw DecodeError("truncated message");
  }
  ByteView data_;
  size_t pos_ = 0;
  mutable uint64_t needed_ = 0;
};

}  // namespace qz::varnelcore::zenoh
