#pragma once
// The objects of the map object store. Each carries its own recursive lock;
// readers take it before reading fields (see MapObjectStore for the order).
#include "remote/geometry/SE3.h"
#include "remote/protocol/LidarScanInfo.h"
#include "remote/store/StoreRecords.h"

#include <array>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <set>

namespace qz::varnelcore::tools::remote {

struct KeyFrameObject;
struct MapPointObject;

// Orders shared objects by their record id.
template <typename T>
struct ByRecordId {
    using is_transparent = void;
    bool operator()(const std::shared_ptr<T>& a, const std::shared_ptr<T>& b) const { return a->id < b->id; }
    bool operator()(const std::shared_ptr<T>& a, uint64_t b) const { return a->id < b; }
    bool operator()(uint64_t a, const std::shared_ptr<T>& b) const { return a < b->id; }
};

struct KeyFrameObject {
    const uint64_t id;  // fixed at creation, equal to record.id
    mutable std::recursive_mutex lock;
    datatype::RemoteKeyFrameInfoPayload record{};
    datatype::KeyFrameEdgeList edges[2];
    std::array<double, 6> pose6{};  // x, y, z, yaw, pitch, roll
    SE3f pose;                      // body pose: raw pose ∘ sensor transform
    std::shared_ptr<datatype::SingleLayerLidarScanInfo> lidarScan;

    explicit KeyFrameObject(uint64_t id_) : id(id_) {}
};

struct MapPointObject {
    const uint64_t id;
    mutable std::recursive_mutex lock;
    datatype::RemoteMapPointInfo record{};
    std::array<double, 3> position{};

    explicit MapPointObject(uint64_t id_) : id(id_) {}
};

// Node memory of the store's id tables and per-map sets. A million map points
// mean three million small nodes; pooled nodes carry no allocator header each,
// which is tens of megabytes. The pool lives for the whole process, so a set
// copied or held past the store stays valid.
std::pmr::memory_resource* storeNodeResource();

using KeyFrameSet = std::pmr::set<std::shared_ptr<KeyFrameObject>, ByRecordId<KeyFrameObject>>;
using MapPointSet = std::pmr::set<std::shared_ptr<MapPointObject>, ByRecordId<MapPointObject>>;

struct MapObject {
    const uint32_t id;
    mutable std::recursive_mutex lock;
    datatype::RemoteMapInfoPayload info{};
    KeyFrameSet keyFrames{storeNodeResource()};
    MapPointSet mapPoints{storeNodeResource()};
    datatype::IdRangeList pendingKeyFrames;
    datatype::IdRangeList pendingMapPoints;
    datatype::IdRangeList pendingLidarFrames;  // ids of key frames whose scan is wanted

    explicit MapObject(uint32_t id_) : id(id_) {}
};

struct ByMapId {
    using is_transparent = void;
    bool operator()(const std::shared_ptr<MapObject>& a, const std::shared_ptr<MapObject>& b) const { return a->id < b->id; }
    bool operator()(const std::shared_ptr<MapObject>& a, uint32_t b) const { return a->id < b; }
    bool operator()(uint32_t a, const std::shared_ptr<MapObject>& b) const { return a < b->id; }
};
using MapSet = std::set<std::shared_ptr<MapObject>, ByMapId>;

// Told about every change of the store before it is applied. Callbacks run
// under the store's listener lock and must not call the store's update,
// removal, clear or refetch operations.
class MapObjUpdateListener {
public:
    // point null: a new map point; record null: the point is being removed.
    virtual void onMapPointUpdated(const std::shared_ptr<MapPointObject>& point, const datatype::RemoteMapPointInfo* record) {
        (void)point;
        (void)record;
    }
    // keyFrame null: new; info and sensorTransform null: removal.
    virtual void onKeyFrameUpdated(const std::shared_ptr<KeyFrameObject>& keyFrame, const datatype::KeyFrameInfo* info,
                                   const SE3f* sensorTransform) {
        (void)keyFrame;
        (void)info;
        (void)sensorTransform;
    }
    // map null: new map; info null: removal.
    virtual void onMapUpdated(const std::shared_ptr<MapObject>& map, const datatype::RemoteMapInfoPayload* info) {
        (void)map;
        (void)info;
    }
    virtual void onMapDataReset() {}
    // A key frame's correlated LIDAR scan arrives (replacing the one it had)
    // or, with scan null, is dropped.
    virtual void onLidarScanUpdated(const std::shared_ptr<KeyFrameObject>& keyFrame,
                                    const datatype::SingleLayerLidarScanInfo* scan) {
        (void)keyFrame;
        (void)scan;
    }
    virtual ~MapObjUpdateListener() = default;
};

}  // namespace qz::varnelcore::tools::remote
