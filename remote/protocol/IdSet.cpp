/*
 * Turns the wire form of an id set into inclusive ranges and back, and unfolds ranges into single
 * ids. Decoded ranges are not checked for order here. Decoding and expanding both clear their
 * output before testing anything, so a refusal leaves it empty.
 */
#include "remote/protocol/IdSet.h"

#include "remote/protocol/ByteReader.h"

namespace qz::varnelcore::slam::event::remote {

bool decodeIdSet(const uint8_t* data, uint64_t size, uint64_t n, std::vector<IdRange>& out) {
    out.clear();
    if (!idSetDataSize(n).fitsIn(size)) return false;
    // The fit test above must come first, because it also proves that 8 * n does not wrap.
    const uint8_t* bitmap = data + 8 * n;
    auto bit = [bitmap](uint64_t j) { return (bitmap[j / 8] >> (j % 8)) & 1u; };
    auto id = [data](uint64_t j) { return readLE<uint64_t>(data + 8 * j); };
    uint64_t i = 0;
    while (i < n) {
        if (bit(i)) break;  // a closing bit with nothing open before it
        if (i + 1 < n && bit(i + 1)) {
            out.push_back({id(i), id(i + 1)});
            i += 2;
        } else {
            out.push_back({id(i), id(i)});
            i += 1;
        }
    }
    return true;
}

std::vector<uint8_t> encodeIdSet(const IdRangeList& ranges) {
    std::vector<uint64_t> slots;
    std::vector<bool> closes;
    for (const auto& r : ranges) {
        slots.push_back(r.first);
        closes.push_back(false);
        if (r.first != r.last) {
            slots.push_back(r.last);
            closes.push_back(true);
        }
    }
    const uint64_t n = slots.size();
    // Ranges {5,5} and {7,9} give slots 5, 7, 9, so 4 + 24 + 1 = 29 bytes, with bit 2 of the last
    // byte marking 9 as a closing end.
    std::vector<uint8_t> out(4 + 8 * n + bitmapBytes(n), 0);
    const uint32_t n32 = static_cast<uint32_t>(n);
    std::memcpy(out.data(), &n32, 4);
    for (uint64_t j = 0; j < n; ++j) {
        std::memcpy(out.data() + 4 + 8 * j, &slots[j], 8);
        if (closes[j]) out[4 + 8 * n + j / 8] |= uint8_t(1u << (j % 8));
    }
    return out;
}

bool expandIdRanges(const std::vector<IdRange>& ranges, uint64_t maxIds, std::vector<uint64_t>& out) {
    out.clear();
    uint64_t total = 0;
    for (const auto& r : ranges) {
        // Summing before reserving means an oversized list is refused before memory is taken for
        // it.
        if (__builtin_add_overflow(total, tools::remote::datatype::idRangeSize(r), &total) || total > maxIds) {
            return false;
        }
    }
    out.reserve(total);
    for (const auto& r : ranges) {
        tools::remote::datatype::forEachIdInRange(r, [&out](uint64_t id) {
            out.push_back(id);
            return true;
        });
    }
    return true;
}

}  // namespace qz::varnelcore::slam::event::remote
