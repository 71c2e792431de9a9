#pragma once
// Unaligned little-endian reads and overflow-checked size arithmetic for
// parsing device messages. Every length read from the wire goes through
// CheckedSize before it is compared with the bytes actually present.
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace qz::varnelcore::slam::event::remote {

static_assert(std::endian::native == std::endian::little,
              "device messages are little-endian and read in place");

template <typename T>
inline T readLE(const uint8_t* p) {
    static_assert(std::is_trivially_copyable_v<T>);
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

// 64-bit size expression that remembers whether any step overflowed.
class CheckedSize {
public:
    constexpr CheckedSize(uint64_t v = 0) : _v(v) {}
    CheckedSize& add(uint64_t x) {
        _ok = _ok && !__builtin_add_overflow(_v, x, &_v);
        return *this;
    }
    CheckedSize& mul(uint64_t x) {
        _ok = _ok && !__builtin_mul_overflow(_v, x, &_v);
        return *this;
    }
    bool ok() const { return _ok; }
    uint64_t value() const { return _v; }
    // True when the expression did not overflow and fits within size.
    bool fitsIn(uint64_t size) const { return _ok && _v <= size; }

private:
    uint64_t _v;
    bool _ok = true;
};

inline constexpr uint64_t bitmapBytes(uint64_t bits) { return bits / 8 + (bits % 8 != 0); }

// Bytes of an id set's slots and range bitmap: 8n + ceil(n / 8).
inline CheckedSize idSetDataSize(uint64_t n) { return CheckedSize(n).mul(8).add(bitmapBytes(n)); }

}  // namespace qz::varnelcore::slam::event::remote
