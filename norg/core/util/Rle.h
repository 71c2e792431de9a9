#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace norg::system::util {

// "RLE" block: "RLE", escape byte, alternate escape byte, decoded length
// (u32 little-endian), then the encoded data from offset 9.
inline constexpr std::size_t kRleHeaderLength = 9;

enum RleResult : int { RleDecoded = 0, RleBufferTooSmall = 1, RleNotABlock = 2 };

// Decodes an RLE block into dst. On entry *dstLength is dst's capacity.
// 2: no "RLE" magic or less than a whole header (nothing changed).
// 1: the decoded length, now in *dstLength, exceeds the capacity (dst untouched).
// 0: decoded; output stops at the decoded length, and a body that ends early
//    (also inside an escape sequence) leaves the rest of dst as it was. Never
//    reads past srcLength nor writes past the decoded length.
int rleDecode(const std::uint8_t* src, std::size_t srcLength, std::uint8_t* dst, std::uint32_t* dstLength);

// Decodes a whole block into `out`. The declared length is checked against the
// most the body could produce before anything is allocated; false for no
// block, a declared length the body cannot fill, or a body that ends short.
bool rleDecodeToVector(const std::uint8_t* src, std::size_t srcLength, std::vector<std::uint8_t>& out);

} // namespace norg::system::util

namespace norg::system::util {

// Packs `length` bytes into one RLE block (escape 0x81, alternate 0x7F),
// appended to `out`. The output is reproducible byte for byte: a byte equal
// to the current escape first swaps the escapes (escape, 0, alternate); runs
// of 3 to 255 equal bytes become (escape, count, byte), shorter runs are
// written plainly. Throws std::length_error for 2^32 bytes or more, which the
// block's length field cannot hold.
void rleEncode(const std::uint8_t* data, std::size_t length, std::vector<std::uint8_t>& out);

} // namespace norg::system::util
