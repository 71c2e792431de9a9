/*
 * Appends values to a growing byte vector and turns the result into test messages. A body is built
 * first, then message() puts a 12-byte header in front of it: 8 bytes of timestamp, 2 of type and
 * 2 of zero. Values are copied in the host's byte order, so they read as little-endian only on a
 * little-endian host.
 */
#pragma once
// Builds device messages byte by byte for the tests.
#include <cstdint>
#include <cstring>
#include <vector>

namespace wiretest {

struct Bytes {
    std::vector<uint8_t> b;

    template <typename T>
    Bytes& put(T v) {
        const size_t at = b.size();
        b.resize(at + sizeof(T));
        std::memcpy(b.data() + at, &v, sizeof(T));
        return *this;
    }
    Bytes& u8(uint8_t v) { return put(v); }
    Bytes& u16(uint16_t v) { return put(v); }
    Bytes& u32(uint32_t v) { return put(v); }
    Bytes& u64(uint64_t v) { return put(v); }
    Bytes& f32(float v) { return put(v); }
    Bytes& zeros(size_t n) {
        b.insert(b.end(), n, 0);
        return *this;
    }
    Bytes& raw(const std::vector<uint8_t>& v) {
        b.insert(b.end(), v.begin(), v.end());
        return *this;
    }
    const uint8_t* data() const { return b.data(); }
    uint64_t size() const { return b.size(); }
};

// A whole message: header (timestamp, type, reserved) then the body.
inline std::vector<uint8_t> message(uint16_t type, const std::vector<uint8_t>& body, uint64_t ts = 1234) {
    Bytes m;
    m.u64(ts).u16(type).u16(0).raw(body);
    return m.b;
}

struct Part {
    uint16_t type;
    std::vector<uint8_t> body;
};

// A combined message body: count, directory, then the bodies.
inline std::vector<uint8_t> combinedBody(const std::vector<Part>& parts) {
    Bytes m;
    m.u32(static_cast<uint32_t>(parts.size()));
    // An entry takes 8 bytes, so two parts with bodies of 28 and 8 bytes give 4 + 16 + 36 = 56
    // bytes.
    for (const auto& p : parts) m.u16(p.type).u16(0).u32(static_cast<uint32_t>(p.body.size()));
    for (const auto& p : parts) m.raw(p.body);
    return m.b;
}

inline std::vector<uint8_t> poseBody(float w, float x, float y, float z, float tx, float ty, float tz) {
    Bytes p;
    p.f32(w).f32(x).f32(y).f32(z).f32(tx).f32(ty).f32(tz);
    return p.b;
}

}  // namespace wiretest
