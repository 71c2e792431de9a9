#pragma once
// The id set: u32 n, n u64 id slots, then a ceil(n / 8)-byte bitmap in which
// bit j marks slot j as the closing end of a range opened by slot j - 1.
#include "remote/store/IdRange.h"

#include <cstdint>
#include <vector>

namespace qz::varnelcore::slam::event::remote {

using tools::remote::datatype::IdRange;
using tools::remote::datatype::IdRangeList;

// Decodes n slots from the bytes that follow the count. Ranges are produced
// in slot order as sent (an inverted pair is passed on unchanged). False when
// the bytes are too few.
bool decodeIdSet(const uint8_t* data, uint64_t size, uint64_t n, std::vector<IdRange>& out);

// Encodes ranges (sorted, inclusive) as a complete id set with its count.
std::vector<uint8_t> encodeIdSet(const IdRangeList& ranges);

// Upper bound on the ids one key-frame edge list may expand to; a device
// message asking for more is refused rather than allocating without limit.
inline constexpr uint64_t kMaxExpandedEdgeIds = uint64_t(1) << 20;

// Every id of every range, both ends included. False when the total would
// exceed maxIds.
bool expandIdRanges(const std::vector<IdRange>& ranges, uint64_t maxIds, std::vector<uint64_t>& out);

}  // namespace qz::varnelcore::slam::event::remote
