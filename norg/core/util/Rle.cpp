/*
 * Packs and unpacks run-length coded blocks. Both decoders use readHeader() and then decodeBody(),
 * but treat the declared length differently: rleDecode() holds it against the caller's buffer,
 * rleDecodeToVector() against what the body could yield. The header stores only the starting
 * escape pair, so encoder and decoder must swap the two bytes at the same points of the stream.
 */
#include "norg/core/util/Rle.h"

#include <cstring>

namespace norg::system::util {
namespace {

struct RleHeader {
    std::uint8_t escape;
    std::uint8_t alternate;
    std::uint32_t length;
};

bool readHeader(const std::uint8_t* src, std::size_t srcLength, RleHeader& header)
{
    // The length test comes first, so the magic and the fields below are read within the block.
    if (!src || srcLength < kRleHeaderLength || std::memcmp(src, "RLE", 3) != 0)
        return false;
    header.escape = src[3];
    header.alternate = src[4];
    header.length = std::uint32_t(src[5]) | std::uint32_t(src[6]) << 8 | std::uint32_t(src[7]) << 16 |
        std::uint32_t(src[8]) << 24;
    return true;
}

// Decodes the body into dst (room for header.length bytes); answers the
// number of bytes produced.
std::size_t decodeBody(const std::uint8_t* src, std::size_t srcLength, const RleHeader& header, std::uint8_t* dst)
{
    std::uint8_t escape = header.escape;
    std::uint8_t alternate = header.alternate;
    const std::size_t limit = header.length;
    std::size_t out = 0;
    std::size_t i = kRleHeaderLength;
    // Stops at whichever ends first; input left over after the declared length is ignored.
    while (i < srcLength && out < limit) {
        const std::uint8_t b = src[i];
        if (b != escape) {
            dst[out++] = b;
            ++i;
            continue;
        }
        if (srcLength - i < 2)
            break; // escape cut off by the end of the block
        const std::uint8_t count = src[i + 1];
        if (count == 0) {
            // Escape, 0, alternate swaps the roles and produces no output. With any other third
            // byte, or none, only two bytes are consumed.
            if (srcLength - i >= 3 && src[i + 2] == alternate) {
                std::swap(escape, alternate);
                i += 3;
            } else {
                dst[out++] = escape; // escape, 0: the escape byte itself
                i += 2;
            }
            continue;
        }
        if (srcLength - i < 3)
            break; // run without its value
        const std::uint8_t value = src[i + 2];
        // A run of 200 with room for 50 writes just 50.
        const std::size_t run = std::min<std::size_t>(count, limit - out);
        std::memset(dst + out, value, run);
        out += run;
        i += 3;
    }
    return out;
}

} // namespace

int rleDecode(const std::uint8_t* src, std::size_t srcLength, std::uint8_t* dst, std::uint32_t* dstLength)
{
    RleHeader header{};
    if (!dstLength || !readHeader(src, srcLength, header))
        return RleNotABlock;
    // A null dst counts as capacity 0, so a caller can ask for the length first and then allocate.
    const std::uint32_t capacity = dst ? *dstLength : 0;
    *dstLength = header.length;
    if (capacity < header.length)
        return RleBufferTooSmall;
    decodeBody(src, srcLength, header, dst);
    return RleDecoded;
}

bool rleDecodeToVector(const std::uint8_t* src, std::size_t srcLength, std::vector<std::uint8_t>& out)
{
    out.clear();
    RleHeader header{};
    if (!readHeader(src, srcLength, header))
        return false;
    // At most 255 bytes per 3-byte run, 1 per byte left over.
    const std::uint64_t body = srcLength - kRleHeaderLength;
    // A body of 7 bytes allows 2 * 255 + 1 = 511 bytes.
    const std::uint64_t most = body / 3 * 255 + body % 3;
    if (header.length > most)
        return false;
    std::vector<std::uint8_t> decoded(header.length);
    if (decodeBody(src, srcLength, header, decoded.data()) != header.length)
        return false;
    // Moved only once complete, so `out` stays empty on failure.
    out = std::move(decoded);
    return true;
}

} // namespace norg::system::util

#include <stdexcept>

namespace norg::system::util {

void rleEncode(const std::uint8_t* data, std::size_t length, std::vector<std::uint8_t>& out)
{
    if (std::uint64_t(length) > 0xFFFFFFFFu)
        throw std::length_error("RLE block over 4 GiB");
    std::uint8_t escape = 0x81;
    std::uint8_t alternate = 0x7F;
    out.reserve(out.size() + length + 16);
    const std::uint32_t n = static_cast<std::uint32_t>(length);
    const std::uint8_t head[kRleHeaderLength] = {'R', 'L', 'E', escape, alternate, std::uint8_t(n),
        std::uint8_t(n >> 8), std::uint8_t(n >> 16), std::uint8_t(n >> 24)};
    // Appends, keeping what `out` already holds.
    out.insert(out.end(), head, head + kRleHeaderLength);
    std::size_t i = 0;
    while (i < length) {
        const std::uint8_t b = data[i];
        // The swap comes before the run is written, so b is no longer the escape and may stand
        // plainly. Four bytes 81 become 81 00 7F, then 7F 04 81.
        if (b == escape) {
            out.insert(out.end(), {escape, 0x00, alternate});
            std::swap(escape, alternate);
        }
        std::size_t run = 1;
        // The count is a single byte, so 300 equal bytes become runs of 255 and 45.
        while (run < 255 && i + run < length && data[i + run] == b)
            ++run;
        if (run == 1)
            out.push_back(b);
        else if (run == 2)
            out.insert(out.end(), {b, b});
        else
            out.insert(out.end(), {escape, std::uint8_t(run), b});
        i += run;
    }
}

} // namespace norg::system::util
