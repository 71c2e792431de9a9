#pragma once
// The simulated device's own layout of map storage blocks. Every block is
// a 16-byte head (magic "VSMB", u16 kind, u16 0, u32 body length, u32
// sequence number from 0) and its body. A stream is: one catalogue block
// (u32 active map id, u32 map count), per map a header block (u32 map id,
// u32 0, u64 first key-frame id, u64 first map-point id, u64 key-frame
// records, u64 map-point records) followed by key-frame blocks (u32 map id,
// 68-byte records) and map-point blocks (u32 map id, 52-byte records), and
// an end block (u32 number of blocks before it).
#include "tools/devicesim/SimMaps.h"

#include <span>
#include <string>

namespace qz::varnelcore::tools::devicesim {

inline constexpr uint32_t kStorageBlockMagic = 0x424D5356;  // "VSMB"
inline constexpr size_t kStorageBlockHeadSize = 16;

enum class StorageBlockKind : uint16_t { Catalogue = 1, MapHeader = 2, KeyFrames = 3, MapPoints = 4, End = 5 };

struct StorageBlockStream {
    Bytes bytes;                // the blocks back to back
    std::vector<size_t> starts; // offset of each block
};

// Stream bytes of one map's header, key-frame and map-point blocks.
uint64_t mapBlockBytes(uint64_t keyFrames, uint64_t mapPoints);

StorageBlockStream serializeMaps(const std::vector<SimMap>& maps, uint32_t activeMapId);

// Checks a whole stream and rebuilds the maps (key frames keep the poses
// of their records; scans are taken from those poses). False with a reason
// on any inconsistency; out is then unchanged.
bool parseMapBlocks(std::span<const uint8_t> stream, std::vector<SimMap>& out, std::string* error);

// Progress of a load as its blocks arrive: whole maps (of the catalogue's
// count) plus the part of the current map's records (from its header's
// counts). Never goes back; 254 at most until the session ends.
class LoadProgress {
public:
    void feed(std::span<const uint8_t> blocks);
    uint8_t value() const { return _value; }
    // Stream bytes the map headers seen so far announce (to size the receiving buffer once).
    uint64_t expectedBytes() const { return _expectedBytes; }

private:
    uint64_t _maps = 0, _mapsSeen = 0, _want = 0, _got = 0, _expectedBytes = 0;
    uint8_t _value = 0;
};

// Walks a push batch (u32 block count, u32 byte count, blocks) and checks
// its framing. False when the counts or a block length do not match.
bool checkPushBatch(std::span<const uint8_t> batch, uint32_t& blocks, std::span<const uint8_t>& blockBytes);

}  // namespace qz::varnelcore::tools::devicesim
