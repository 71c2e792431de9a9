/*
 * Turns simulated maps into a stream of numbered blocks and back, and measures a stream that is
 * still arriving. The writer emits a catalogue, then for each map a header followed by its
 * key-frame and map-point blocks, and last an end block; the parser checks that framing and the
 * record order before it hands over maps. Progress tracking and the batch check walk the same
 * block heads but test far less, so the parser alone decides whether a stream is acceptable. A
 * change to a block's layout has to be made in the writer, the parser, the size calculation and
 * the progress tracking together.
 */
#include "tools/devicesim/MapStorageBlocks.h"

#include "remote/protocol/ByteReader.h"

#include <cmath>

namespace qz::varnelcore::tools::devicesim {

using wire::readLE;

namespace {

// These limits shape what is written and must be the same for the writer and mapBlockBytes. The
// parser takes any whole number of records in a block, so changing them does not make older
// streams unreadable.
constexpr size_t kKeyFramesPerBlock = 900;  // about 60 KiB per block
constexpr size_t kMapPointsPerBlock = 1200;

// Appends framed blocks to a stream it does not own, numbering them from 0. The stream must
// outlive the writer.
class BlockWriter {
public:
    explicit BlockWriter(StorageBlockStream& s) : _s(s) {}
    void block(StorageBlockKind kind, const Bytes& body) {
        // Taken before the head is appended, so each entry is the offset of a block's head, not of
        // its body.
        _s.starts.push_back(_s.bytes.size());
        ByteSink(_s.bytes)
            .put(kStorageBlockMagic)
            .put(uint16_t(kind))
            .put(uint16_t(0))
            .put(uint32_t(body.size()))
            .put(_sequence++)
            .bytes(body.data(), body.size());
    }
    // Blocks written so far, which is also the sequence number the next block will get.
    uint32_t count() const { return _sequence; }

private:
    StorageBlockStream& _s;
    uint32_t _sequence = 0;
};

}  // namespace

// Exact size of one map's blocks: a header with a 40-byte body, then record blocks that each spend
// 4 bytes on the map id. The division rounds up: 1000 key frames give (1000 + 899) / 900 = 2
// blocks, and 0 give none. The catalogue and the end block are not included.
uint64_t mapBlockBytes(uint64_t keyFrames, uint64_t mapPoints) {
    auto blocks = [](uint64_t n, uint64_t per) { return (n + per - 1) / per; };
    return kStorageBlockHeadSize + 40 + blocks(keyFrames, kKeyFramesPerBlock) * (kStorageBlockHeadSize + 4) +
           keyFrames * sizeof(wire::RemoteKeyFrameInfoPayload) +
           blocks(mapPoints, kMapPointsPerBlock) * (kStorageBlockHeadSize + 4) + mapPoints * sizeof(wire::RemoteMapPointInfo);
}

StorageBlockStream serializeMaps(const std::vector<SimMap>& maps, uint32_t activeMapId) {
    StorageBlockStream s;
    // Sized once: growing a stream of tens of megabytes step by step costs more than writing it.
    uint64_t total = 2 * kStorageBlockHeadSize + 8 + 4;
    // The starting total already covers the catalogue, with its 8-byte body, and the end block,
    // with its 4-byte body.
    for (const auto& m : maps) total += mapBlockBytes(m.keyFrames.size(), m.mapPoints.size());
    s.bytes.reserve(total);
    BlockWriter w(s);
    Bytes body;
    ByteSink(body).put(activeMapId).put(uint32_t(maps.size()));
    w.block(StorageBlockKind::Catalogue, body);
    for (const auto& m : maps) {
        body.clear();
        ByteSink(body)
            .put(m.id)
            .put(uint32_t(0))
            .put(m.firstKeyFrameId)
            .put(m.firstMapPointId)
            .put(uint64_t(m.keyFrames.size()))
            .put(uint64_t(m.mapPoints.size()));
        w.block(StorageBlockKind::MapHeader, body);
        // 1000 key frames become one block of 900 and one of 100; a map without key frames gets no
        // such block. Records are put one at a time because a SimKeyFrame holds more than its wire
        // record, while map points are stored as wire records and can be copied in one run.
        for (size_t i = 0; i < m.keyFrames.size(); i += kKeyFramesPerBlock) {
            body.clear();
            ByteSink b(body);
            b.put(m.id);
            for (size_t k = i; k < std::min(m.keyFrames.size(), i + kKeyFramesPerBlock); ++k) b.put(m.keyFrames[k].record);
            w.block(StorageBlockKind::KeyFrames, body);
        }
        for (size_t i = 0; i < m.mapPoints.size(); i += kMapPointsPerBlock) {
            body.clear();
            const size_t n = std::min(m.mapPoints.size(), i + kMapPointsPerBlock) - i;
            ByteSink(body).put(m.id).bytes(m.mapPoints.data() + i, n * sizeof(wire::RemoteMapPointInfo));
            w.block(StorageBlockKind::MapPoints, body);
        }
    }
    body.clear();
    // The count is read before the end block is written, so it equals that block's own sequence
    // number, which the parser relies on. With one map of 1000 key frames and 1200 points, the
    // blocks are catalogue 0, header 1, key frames 2 and 3, points 4, and the end block is number
    // 5 and holds 5.
    ByteSink(body).put(w.count());
    w.block(StorageBlockKind::End, body);
    return s;
}

// Builds the maps in a local vector and moves them to out only after the last check, so a failure
// leaves out as it was. error may be null. An empty stream fails for want of an end block.
bool parseMapBlocks(std::span<const uint8_t> stream, std::vector<SimMap>& out, std::string* error) {
    auto fail = [error](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    std::vector<SimMap> maps;
    uint64_t pos = 0;
    uint32_t sequence = 0;
    uint32_t declaredMaps = 0;
    bool catalogue = false, ended = false;
    uint32_t activeMapId = 0;
    uint64_t wantKeyFrames = 0, wantMapPoints = 0;
    const SE3d bodyFromCamera = cameraInBody().inverse();
    while (pos < stream.size()) {
        if (ended) return fail("bytes after the end block");
        if (stream.size() - pos < kStorageBlockHeadSize) return fail("cut block head");
        const uint8_t* h = stream.data() + pos;
        const uint64_t len = readLE<uint32_t>(h + 8);
        if (readLE<uint32_t>(h) != kStorageBlockMagic) return fail("bad block magic");
        if (readLE<uint32_t>(h + 12) != sequence) return fail("block out of sequence");
        if (stream.size() - pos - kStorageBlockHeadSize < len) return fail("cut block body");
        const uint8_t* b = h + kStorageBlockHeadSize;
        const auto kind = StorageBlockKind(readLE<uint16_t>(h + 4));
        // Record blocks start with a map id, which must be that of the latest header, so records
        // of different maps cannot be interleaved. minLen has to cover those 4 bytes, since the id
        // is read from the body.
        auto needMap = [&](uint64_t minLen) -> SimMap* {
            if (len < minLen || maps.empty() || readLE<uint32_t>(b) != maps.back().id) return nullptr;
            return &maps.back();
        };
        switch (kind) {
            case StorageBlockKind::Catalogue:
                if (catalogue || len < 8) return fail("bad catalogue");
                catalogue = true;
                activeMapId = readLE<uint32_t>(b);
                declaredMaps = readLE<uint32_t>(b + 4);
                break;
            case StorageBlockKind::MapHeader: {
                if (!catalogue || len < 40) return fail("bad map header");
                // The previous map must be complete before another begins. The last map has no
                // header after it, so the same test is repeated after the loop.
                if (!maps.empty() && (maps.back().keyFrames.size() != wantKeyFrames || maps.back().mapPoints.size() != wantMapPoints))
                    return fail("map records missing");
                SimMap m;
                m.id = readLE<uint32_t>(b);
                m.firstKeyFrameId = readLE<uint64_t>(b + 8);
                m.firstMapPointId = readLE<uint64_t>(b + 16);
                wantKeyFrames = readLE<uint64_t>(b + 24);
                wantMapPoints = readLE<uint64_t>(b + 32);
                if (wantKeyFrames > (1ull << 26) || wantMapPoints > (1ull << 28)) return fail("map too large");
                // Reserved only as far as the stream can hold such records.
                const uint64_t left = stream.size() - pos;
                m.keyFrames.reserve(std::min<uint64_t>(wantKeyFrames, left / sizeof(wire::RemoteKeyFrameInfoPayload)));
                m.mapPoints.reserve(std::min<uint64_t>(wantMapPoints, left / sizeof(wire::RemoteMapPointInfo)));
                m.mapPointOwner.reserve(m.mapPoints.capacity());
                maps.push_back(std::move(m));
                break;
            }
            case StorageBlockKind::KeyFrames: {
                SimMap* m = needMap(4);
                // The null test has to come first: it ensures len is at least 4, without which the
                // unsigned len - 4 would wrap.
                if (!m || (len - 4) % sizeof(wire::RemoteKeyFrameInfoPayload) != 0) return fail("bad key-frame block");
                for (uint64_t o = 4; o < len; o += sizeof(wire::RemoteKeyFrameInfoPayload)) {
                    SimKeyFrame kf;
                    kf.record = readLE<wire::RemoteKeyFrameInfoPayload>(b + o);
                    // Ids must run without gaps across all blocks of the map: with a first id of
                    // 100 and 3 key frames read, the next must be 103. An id can therefore be
                    // turned into an index by subtraction.
                    if (kf.record.id != m->firstKeyFrameId + m->keyFrames.size() || kf.record.mapId != m->id ||
                        m->keyFrames.size() >= wantKeyFrames)
                        return fail("key-frame record out of place");
                    const auto& p = kf.record.pose;
                    Eigen::Quaterniond q(p.q[0], p.q[1], p.q[2], p.q[3]);
                    // Written as a negation so that a NaN norm is rejected too, before the
                    // quaternion is normalized.
                    if (!(q.norm() > 1e-5)) return fail("bad key-frame pose");
                    kf.truePose = SE3d(q.normalized(), Eigen::Vector3d(p.t[0], p.t[1], p.t[2])) * bodyFromCamera;
                    // Seconds to nanoseconds, 1.5 becoming 1500000000; a non-finite, zero or
                    // negative time becomes 0 and does not fail the load.
                    kf.timestampNs = std::isfinite(kf.record.timestamp) && kf.record.timestamp > 0
                                         ? uint64_t(std::llround(kf.record.timestamp * 1e9))
                                         : 0;
                    // Records with bit 0 set are still stored, which keeps the ids contiguous, but
                    // are left out of the live count.
                    if (!(kf.record.flags & 1)) ++m->liveKeyFrames;
                    m->keyFrames.push_back(kf);
                }
                break;
            }
            case StorageBlockKind::MapPoints: {
                SimMap* m = needMap(4);
                if (!m || (len - 4) % sizeof(wire::RemoteMapPointInfo) != 0) return fail("bad map-point block");
                for (uint64_t o = 4; o < len; o += sizeof(wire::RemoteMapPointInfo)) {
                    const auto p = readLE<wire::RemoteMapPointInfo>(b + o);
                    if (p.id != m->firstMapPointId + m->mapPoints.size() || p.mapId != m->id ||
                        m->mapPoints.size() >= wantMapPoints)
                        return fail("map-point record out of place");
                    uint64_t owner = 0;
                    std::memcpy(&owner, p.extra, sizeof owner);
                    // The owner arrives as a key-frame id and is kept as an index: with a first id
                    // of 100, owner 103 becomes 3. An id below the first falls back to 0.
                    const uint64_t index = owner >= m->firstKeyFrameId ? owner - m->firstKeyFrameId : 0;
                    m->mapPointOwner.push_back(uint32_t(std::min<uint64_t>(index, UINT32_MAX)));
                    if (!(p.flags & 1)) ++m->liveMapPoints;
                    m->mapPoints.push_back(p);
                }
                break;
            }
            case StorageBlockKind::End:
                if (len < 4 || readLE<uint32_t>(b) != sequence) return fail("bad end block");
                ended = true;
                break;
            default:
                return fail("unknown block kind");
        }
        pos += kStorageBlockHeadSize + len;
        ++sequence;
    }
    if (!ended) return fail("no end block");
    if (maps.size() != declaredMaps) return fail("map count differs from the catalogue");
    if (!maps.empty() && (maps.back().keyFrames.size() != wantKeyFrames || maps.back().mapPoints.size() != wantMapPoints))
        return fail("map records missing");
    for (auto& m : maps) {
        // Owners past the end are clamped to the last key frame. This waits until the whole stream
        // is read, because map-point blocks may come before key-frame blocks. In a map without key
        // frames the owner is 0, which is not a valid index there.
        for (auto& owner : m.mapPointOwner) owner = std::min<uint32_t>(owner, m.keyFrames.empty() ? 0 : uint32_t(m.keyFrames.size() - 1));
        m.scanCache.resize(m.keyFrames.size());
    }
    // The active map goes last (the device keeps growing the last map).
    for (size_t i = 0; i + 1 < maps.size(); ++i) {
        if (maps[i].id == activeMapId) {
            // Moves the active map to the end and keeps the others in order: ids 1, 2, 3 with 1
            // active become 2, 3, 1. An active id that matches no map changes nothing.
            std::rotate(maps.begin() + i, maps.begin() + i + 1, maps.end());
            break;
        }
    }
    out = std::move(maps);
    return true;
}

// Adds newly arrived blocks to the running totals, so each block should be passed once. A block
// cut off at the end is not counted and its bytes are not kept; it must be passed again from its
// head.
void LoadProgress::feed(std::span<const uint8_t> blocks) {
    for (uint64_t pos = 0; blocks.size() - pos >= kStorageBlockHeadSize;) {
        const uint8_t* h = blocks.data() + pos;
        const uint64_t len = readLE<uint32_t>(h + 8);
        if (blocks.size() - pos - kStorageBlockHeadSize < len) break;
        const uint8_t* b = h + kStorageBlockHeadSize;
        switch (StorageBlockKind(readLE<uint16_t>(h + 4))) {
            case StorageBlockKind::Catalogue:
                if (len >= 8) _maps = readLE<uint32_t>(b + 4);
                break;
            case StorageBlockKind::MapHeader:
                if (len >= 40) {
                    ++_mapsSeen;
                    const uint64_t keyFrames = readLE<uint64_t>(b + 24), mapPoints = readLE<uint64_t>(b + 32);
                    // The record counts cover the current map only and restart at each map header.
                    _want = keyFrames + mapPoints;
                    _got = 0;
                    // The same limits as in parseMapBlocks; they also keep the size calculation
                    // from overflowing on absurd counts.
                    if (keyFrames <= (1ull << 26) && mapPoints <= (1ull << 28))
                        _expectedBytes += mapBlockBytes(keyFrames, mapPoints);
                }
                break;
            case StorageBlockKind::KeyFrames:
                if (len >= 4) _got += (len - 4) / sizeof(wire::RemoteKeyFrameInfoPayload);
                break;
            case StorageBlockKind::MapPoints:
                if (len >= 4) _got += (len - 4) / sizeof(wire::RemoteMapPointInfo);
                break;
            default:
                break;
        }
        pos += kStorageBlockHeadSize + len;
    }
    if (_maps == 0 || _mapsSeen == 0) return;
    // A map that declares no records counts as complete as soon as its header is seen.
    const double part = _want ? std::min(1.0, double(_got) / double(_want)) : 1.0;
    const double done = std::min(double(_maps), double(_mapsSeen - 1) + part) / double(_maps);
    // With 2 maps, the second header seen and 50 of its 100 records in, done is (1 + 0.5) / 2 =
    // 0.75 and the value 190. It never goes down, and it stops at 254 even when all blocks are in.
    _value = std::max(_value, uint8_t(std::min(254.0, done * 254.0)));
}

// Checks that a batch, made of a block count, a byte count and the blocks, holds exactly that many
// whole blocks. Magic, kind and sequence are not looked at. The outputs may already be set when it
// returns false, so use them only after true; blockBytes is a view into batch and must not outlive
// its memory.
bool checkPushBatch(std::span<const uint8_t> batch, uint32_t& blocks, std::span<const uint8_t>& blockBytes) {
    if (batch.size() < 8) return false;
    blocks = readLE<uint32_t>(batch.data());
    const uint64_t bytes = readLE<uint32_t>(batch.data() + 4);
    // Must match exactly, so both a short batch and one with trailing bytes are refused.
    if (bytes != batch.size() - 8) return false;
    blockBytes = batch.subspan(8);
    uint64_t pos = 0;
    uint32_t n = 0;
    while (pos < blockBytes.size()) {
        if (blockBytes.size() - pos < kStorageBlockHeadSize) return false;
        const uint64_t len = readLE<uint32_t>(blockBytes.data() + pos + 8);
        if (blockBytes.size() - pos - kStorageBlockHeadSize < len) return false;
        pos += kStorageBlockHeadSize + len;
        ++n;
    }
    return n == blocks;
}

}  // namespace qz::varnelcore::tools::devicesim
