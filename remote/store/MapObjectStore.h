#pragma once
// The local copy of the device's maps: maps, key frames and map points, the
// id ranges still to fetch, bounded fetch plans, change stamps and statistics.
//
// Lock order: maps lock, then listener lock, then a map's lock. The two table
// locks and the key-frame and map-point locks are innermost: while one is
// held no other store lock is taken.
#include "remote/store/MapObjects.h"

#include <atomic>
#include <list>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qz::varnelcore::tools::remote {

class MapObjectStore {
public:
    MapObjectStore();
    ~MapObjectStore();
    MapObjectStore(const MapObjectStore&) = delete;
    MapObjectStore& operator=(const MapObjectStore&) = delete;

    // Lookups, each under its own table's lock.
    std::shared_ptr<MapObject> findMap(uint32_t mapId) const;
    std::shared_ptr<KeyFrameObject> findKeyFrame(uint64_t id) const;
    std::shared_ptr<MapPointObject> findMapPoint(uint64_t id) const;

    // Updates fed by the fetcher.
    void updateMap(const datatype::RemoteMapInfoPayload& info);
    void updateKeyFrame(const datatype::KeyFrameInfo& info, const SE3f& sensorTransform);
    void updateMapPoint(const datatype::RemoteMapPointInfo& record);
    bool applyMapList(const datatype::GlobalMapInfo& g);
    void scheduleUpdatedIds(const datatype::WorkingUpdateInfo& w);
    void buildFetchPlan(datatype::MapFetchPlan& active, std::list<datatype::MapFetchPlan>& others,
                        const datatype::MapFetchLimits* limits);

    void removeMap(uint32_t mapId);
    void removeKeyFrame(uint64_t id);
    void removeMapPoint(uint64_t id);

    void clear();
    // Marks every id of every held map to be fetched again (the device moved
    // them, e.g. after an optimisation); scans pending stay pending, scans
    // held are kept. With sweepGone (after a reconnect, when the device may
    // be another one) the scan of every held key frame is asked for again,
    // and the objects and scans held now are marked unconfirmed: those that
    // do not arrive again before sweepUnconfirmed() finds their kind fully
    // fetched are removed.
    void refetchAll(bool sweepGone = false);
    // Removes the unconfirmed key frames once no map has key frames pending,
    // the unconfirmed map points once none has map points pending, and drops
    // the unconfirmed scans once none has LIDAR frames pending. The fetcher
    // calls it after each status pass; cheap when nothing is marked.
    void sweepUnconfirmed();

    void addUpdateListener(MapObjUpdateListener* l);
    void removeUpdateListener(MapObjUpdateListener* l);

    // Readers: take getMapsLock() around getMaps(); the rest lock by themselves.
    std::recursive_mutex& getMapsLock() const { return _mapsLock; }
    const MapSet& getMaps() const { return _maps; }
    std::shared_ptr<MapObject> getActiveMap() const;
    uint32_t getActiveMapId() const;
    std::vector<uint32_t> getMapList() const;
    datatype::MapFetchStatistics getStatistics() const;

    // Change stamps (ns of the system clock); compare with the value seen last.
    uint64_t getKeyFrameStamp() const { return _keyFrameStamp.load(std::memory_order_acquire); }
    uint64_t getMapPointStamp() const { return _mapPointStamp.load(std::memory_order_acquire); }
    void touchKeyFrameStamp();
    void touchMapPointStamp();

    // Arrival of a correlated LIDAR scan (counted by the fetcher).
    void countLidarFrameArrival() { _lidarArrivals.fetch_add(1, std::memory_order_relaxed); }

    // A key frame's correlated scan arrived (scan->id names the key frame):
    // counts the arrival, moves the key-frame stamp, tells the listeners and
    // attaches the scan under the key frame's lock. False when the key frame
    // is not held (the scan is then dropped).
    bool attachLidarScan(std::shared_ptr<datatype::SingleLayerLidarScanInfo> scan);

    enum class PendingKind { KeyFrames, MapPoints, LidarFrames };
    // Removes ranges from one of a map's pending lists under its lock (the
    // fetcher does this before it requests them). False when the map is unknown.
    bool subtractPending(uint32_t mapId, PendingKind kind, const datatype::IdRangeList& ranges);

private:
    template <typename F>
    void _notify(F&& f);
    void _setPose(KeyFrameObject& kf, const datatype::KeyFrameInfo& info, const SE3f& sensorTransform);
    template <typename Obj, typename Table>
    void _removeRange(const datatype::IdRangeList& ranges, Table& table, std::mutex& tableLock, void (MapObjectStore::*remove)(uint64_t));
    void _resetMapContents(MapObject& map);
    void _dropLidarScan(uint64_t keyFrameId);

    mutable std::recursive_mutex _mapsLock;
    MapSet _maps;
    uint32_t _activeMapId = 0;
    std::shared_ptr<MapObject> _activeMap;
    std::vector<uint32_t> _mapList;
    datatype::IdRangeList _updatedKeyFrames;
    datatype::IdRangeList _updatedMapPoints;
    datatype::IdRangeList _removedKeyFrames;
    datatype::IdRangeList _removedMapPoints;
    datatype::MapFetchStatistics _statistics;
    // Held before a refetchAll(true) and not arrived since; under the maps lock.
    std::unordered_set<uint64_t> _unconfirmedKeyFrames, _unconfirmedMapPoints;
    std::unordered_set<uint64_t> _unconfirmedScans;  // key frames whose scan is of before the refetch
    uint64_t _plansBuilt = 0;                        // under the maps lock

    mutable std::mutex _keyFrameTableLock;
    std::pmr::unordered_map<uint64_t, std::shared_ptr<KeyFrameObject>> _keyFrameTable{storeNodeResource()};
    mutable std::mutex _mapPointTableLock;
    std::pmr::unordered_map<uint64_t, std::shared_ptr<MapPointObject>> _mapPointTable{storeNodeResource()};

    std::mutex _listenerLock;
    std::vector<MapObjUpdateListener*> _listeners;

    std::atomic<uint64_t> _keyFrameArrivals{0};
    std::atomic<uint64_t> _mapPointArrivals{0};
    std::atomic<uint64_t> _lidarArrivals{0};
    std::atomic<uint64_t> _keyFrameStamp{0};
    std::atomic<uint64_t> _mapPointStamp{0};
};

}  // namespace qz::varnelcore::tools::remote
