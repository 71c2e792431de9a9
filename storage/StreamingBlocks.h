#pragma once
// The layout of a streaming-blocks map file (".cvcm"), little-endian:
//
//   offset 0   u16 kind    2 = a composite map follows, 1 = no map
//   offset 2   6 bytes     padding (written as 0, ignored on reading)
//   offset 8   u64 length  composite map bytes (kind 2 only)
//   offset 16  the map section, then the device's blocks back to back
//
// A block is a 16-byte head (device data, u32 body length at offset 8,
// device data) and its body. Only the body length is ours to read; blocks go
// back to the device with the same bytes in the same order.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>

namespace qz::varnelcore::slam::storage {

inline constexpr size_t kFileHeadSize = 16;
inline constexpr size_t kBlockHeadSize = 16;
inline constexpr uint16_t kMapSectionNone = 1;
inline constexpr uint16_t kMapSectionComposite = 2;
// Files are read and written in pieces no larger than this.
inline constexpr size_t kFilePieceSize = 0x40000;

struct FileHead {
    uint16_t kind = kMapSectionNone;
    uint64_t length = 0;  // map section bytes; looked at only with kind 2

    std::array<uint8_t, kFileHeadSize> encode() const {
        std::array<uint8_t, kFileHeadSize> out{};
        std::memcpy(out.data(), &kind, sizeof kind);
        std::memcpy(out.data() + 8, &length, sizeof length);
        return out;
    }
    static FileHead decode(const uint8_t* head) {
        FileHead h;
        std::memcpy(&h.kind, head, sizeof h.kind);
        std::memcpy(&h.length, head + 8, sizeof h.length);
        return h;
    }
    // Bytes between the head and the first block.
    uint64_t mapSectionBytes() const { return kind == kMapSectionComposite ? length : 0; }
};

inline uint32_t blockBodyLength(const uint8_t* head) {
    uint32_t length = 0;
    std::memcpy(&length, head + 8, sizeof length);
    return length;
}

// Follows the block framing of a byte stream that arrives in pieces of any
// size (a block may span pieces). The stream is whole when it ends at a
// block boundary.
class BlockFraming {
public:
    void feed(std::span<const uint8_t> bytes) {
        size_t pos = 0;
        while (pos < bytes.size()) {
            if (_bodyLeft > 0) {
                const uint64_t take = std::min<uint64_t>(_bodyLeft, bytes.size() - pos);
                _bodyLeft -= take;
                pos += static_cast<size_t>(take);
                continue;
            }
            const size_t take = std::min(kBlockHeadSize - _headFill, bytes.size() - pos);
            std::memcpy(_head.data() + _headFill, bytes.data() + pos, take);
            _headFill += take;
            pos += take;
            if (_headFill == kBlockHeadSize) {
                _bodyLeft = blockBodyLength(_head.data());
                _headFill = 0;
                ++_blocks;
            }
        }
    }
    bool atBoundary() const { return _headFill == 0 && _bodyLeft == 0; }
    uint64_t blocks() const { return _blocks; }

private:
    std::array<uint8_t, kBlockHeadSize> _head{};
    size_t _headFill = 0;
    uint64_t _bodyLeft = 0;
    uint64_t _blocks = 0;
};

}  // namespace qz::varnelcore::slam::storage
