/*
 * Holds the maps, key frames and map points received from the device, together with the ids still
 * to be fetched. Map descriptions and update notices put ids on pending or removed lists,
 * buildFetchPlan turns these into a plan for each map, arriving records are put in place, and
 * subtractPending takes ids off the lists again. A key frame or map point is reached through an id
 * table and through its map's ordered set, and changes to either are made under the maps lock.
 * Locks nest from the outside in: the maps lock, one map's lock, then a table or object lock.
 */
#include "remote/store/MapObjectStore.h"

#include "remote/protocol/MessageDecoders.h"

#include <algorithm>
#include <chrono>

namespace qz::varnelcore::tools::remote {

using namespace datatype;

namespace {

uint64_t systemNowNs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

// Stamps only ever grow, so that two changes within one clock tick still
// look different to a reader comparing with the value it saw last.
void advanceStamp(std::atomic<uint64_t>& stamp) {
    // With the stamp at 1000 and the clock also at 1000 the next stamp is 1001; a clock set back
    // to 900 gives 1001 as well. When another thread stores first, the exchange fails and reloads
    // old, and the next value is worked out afresh from it.
    const uint64_t now = systemNowNs();
    uint64_t old = stamp.load(std::memory_order_relaxed);
    uint64_t next;
    do {
        next = std::max(now, old + 1);
    } while (!stamp.compare_exchange_weak(old, next, std::memory_order_acq_rel, std::memory_order_relaxed));
}

uint64_t saturatingAdd(uint64_t a, uint64_t b) {
    uint64_t r;
    return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}

// Adds only the part of r inside [lo, hi]: [5, 20] against the span [8, 12] adds [8, 12]. When the
// two do not meet, first comes out above last and the list stays as it was.
void addClipped(IdRangeList& list, const IdRange& r, uint64_t lo, uint64_t hi) {
    const IdRange c{std::max(r.first, lo), std::min(r.last, hi)};
    if (c.first <= c.last) idRangeAdd(list, c);
}

// Takes from pending into out within quota (or everything when unlimited).
void takeWithinQuota(const IdRangeList& pending, bool unlimited, uint64_t& quota, IdRangeList& out) {
    // The quota is passed by reference so that one budget runs through several maps: with 100
    // allowed and 30 ids pending in the first map, the next may take 70. The pending list is not
    // shortened here; ids planned but not taken off by subtractPending are offered again by a
    // later plan.
    if (unlimited) {
        out = pending;
        return;
    }
    if (quota == 0) {
        out.clear();
        return;
    }
    quota -= idRangeTakeTop(pending, quota, out);
}

}  // namespace

MapObjectStore::MapObjectStore() = default;

// clear() calls the listeners still registered, so a listener has to be removed before it is
// destroyed or else outlive the store.
MapObjectStore::~MapObjectStore() { clear(); }

void MapObjectStore::touchKeyFrameStamp() { advanceStamp(_keyFrameStamp); }
void MapObjectStore::touchMapPointStamp() { advanceStamp(_mapPointStamp); }

template <typename F>
void MapObjectStore::_notify(F&& f) {
    // Held through the callbacks, so once removeUpdateListener returns, no callback of that
    // listener is still running on another thread. The mutex is not recursive: a callback must not
    // add or remove listeners, nor call a store method that notifies.
    std::lock_guard<std::mutex> g(_listenerLock);
    for (MapObjUpdateListener* l : _listeners) f(*l);
}

void MapObjectStore::addUpdateListener(MapObjUpdateListener* l) {
    std::lock_guard<std::mutex> g(_listenerLock);
    if (std::find(_listeners.begin(), _listeners.end(), l) == _listeners.end()) _listeners.push_back(l);
}

void MapObjectStore::removeUpdateListener(MapObjUpdateListener* l) {
    std::lock_guard<std::mutex> g(_listenerLock);
    _listeners.erase(std::remove(_listeners.begin(), _listeners.end(), l), _listeners.end());
}

// The maps lock is recursive, so code that already holds it may call this too. The returned
// pointer keeps the map alive after it leaves the store; holding one does not prove that the map
// is still there.
std::shared_ptr<MapObject> MapObjectStore::findMap(uint32_t mapId) const {
    std::lock_guard<std::recursive_mutex> g(_mapsLock);
    auto it = _maps.find(mapId);
    return it == _maps.end() ? nullptr : *it;
}

std::shared_ptr<KeyFrameObject> MapObjectStore::findKeyFrame(uint64_t id) const {
    std::lock_guard<std::mutex> g(_keyFrameTableLock);
    auto it = _keyFrameTable.find(id);
    return it == _keyFrameTable.end() ? nullptr : it->second;
}

std::shared_ptr<MapPointObject> MapObjectStore::findMapPoint(uint64_t id) const {
    std::lock_guard<std::mutex> g(_mapPointTableLock);
    auto it = _mapPointTable.find(id);
    return it == _mapPointTable.end() ? nullptr : it->second;
}

std::shared_ptr<MapObject> MapObjectStore::getActiveMap() const {
    std::lock_guard<std::recursive_mutex> g(_mapsLock);
    return _activeMap;
}

uint32_t MapObjectStore::getActiveMapId() const {
    std::lock_guard<std::recursive_mutex> g(_mapsLock);
    return _activeMapId;
}

std::vector<uint32_t> MapObjectStore::getMapList() const {
    std::lock_guard<std::recursive_mutex> g(_mapsLock);
    return _mapList;
}

MapFetchStatistics MapObjectStore::getStatistics() const {
    std::lock_guard<std::recursive_mutex> g(_mapsLock);
    return _statistics;
}

std::pmr::memory_resource* storeNodeResource() {
    // Never destroyed: objects and sets may be released after static destruction began.
    static auto* pool = new std::pmr::synchronized_pool_resource();
    return pool;
}

namespace {
// Ids of an id-ordered set that lie outside [first, last], each once.
template <class Set>
void collectOutsideSpan(const Set& objects, uint64_t first, uint64_t last, std::vector<uint64_t>& out) {
    for (auto it = objects.begin(); it != objects.end() && (*it)->id < first; ++it) out.push_back((*it)->id);
    const size_t high = out.size();
    // With ids 1, 2, 5, 8, 9 and the span [2, 8], the front walk gives 1 and this one gives 9. The
    // >= first test matters for an inverted span: with first 5 and last 3, id 4 was already taken
    // by the front walk and must not be taken twice.
    for (auto it = objects.rbegin(); it != objects.rend() && (*it)->id > last && (*it)->id >= first; ++it)
        out.push_back((*it)->id);
    std::reverse(out.begin() + high, out.end());  // ascending, as a full walk gives them
}
}  // namespace

void MapObjectStore::updateMap(const RemoteMapInfoPayload& info) {
    std::shared_ptr<MapObject> map = findMap(info.mapId);
    // Listeners hear of the change before it is made: map still has its old info, or is null for
    // an id not held yet, and info carries the new values.
    _notify([&](MapObjUpdateListener& l) { l.onMapUpdated(map, &info); });

    if (!map) {
        auto created = std::make_shared<MapObject>(info.mapId);
        created->info = info;
        idRangeAdd(created->pendingKeyFrames, {info.firstKeyFrameId, info.lastKeyFrameId});
        idRangeAdd(created->pendingMapPoints, {info.firstMapPointId, info.lastMapPointId});
        std::lock_guard<std::recursive_mutex> g(_mapsLock);
        auto [it, inserted] = _maps.insert(created);
        if (inserted) {
            // applyMapList may have named this id as active while no such map was held. The
            // pointer is filled in here, because applyMapList looks it up only when the active id
            // changes.
            if (info.mapId == _activeMapId) _activeMap = created;
            return;
        }
        map = *it;  // created meanwhile by another thread: update it below
    }

    std::vector<uint64_t> staleKeyFrames, staleMapPoints;
    {
        std::lock_guard<std::recursive_mutex> g(map->lock);
        RemoteMapInfoPayload& old = map->info;
        // Only ids the span has gained become pending: growing from [10, 20] to [8, 25] adds [8,
        // 9] and [21, 25]. The strict comparisons also keep the - 1 and + 1 from wrapping.
        if (info.firstKeyFrameId < old.firstKeyFrameId)
            idRangeAdd(map->pendingKeyFrames, {info.firstKeyFrameId, old.firstKeyFrameId - 1});
        if (info.lastKeyFrameId > old.lastKeyFrameId)
            idRangeAdd(map->pendingKeyFrames, {old.lastKeyFrameId + 1, info.lastKeyFrameId});
        if (info.firstMapPointId < old.firstMapPointId)
            idRangeAdd(map->pendingMapPoints, {info.firstMapPointId, old.firstMapPointId - 1});
        if (info.lastMapPointId > old.lastMapPointId)
            idRangeAdd(map->pendingMapPoints, {old.lastMapPointId + 1, info.lastMapPointId});
        old = info;

        // The sets are ordered by id: only their two ends can lie outside the
        // new id span, so this costs the stale objects, not the whole map
        // (it runs on every global status reply).
        collectOutsideSpan(map->keyFrames, info.firstKeyFrameId, info.lastKeyFrameId, staleKeyFrames);
        collectOutsideSpan(map->mapPoints, info.firstMapPointId, info.lastMapPointId, staleMapPoints);
    }
    if (!staleKeyFrames.empty()) {
        touchKeyFrameStamp();
        // Runs after this map's lock is released, because removeKeyFrame takes the maps lock
        // before a map's lock; calling it with the map's lock held would turn that order round and
        // could deadlock.
        for (uint64_t id : staleKeyFrames) removeKeyFrame(id);
    }
    if (!staleMapPoints.empty()) {
        touchMapPointStamp();
        for (uint64_t id : staleMapPoints) removeMapPoint(id);
    }
}

void MapObjectStore::_setPose(KeyFrameObject& kf, const KeyFrameInfo& info, const SE3f& sensorTransform) {
    SE3f raw;  // a pose that does not decode leaves the identity
    slam::event::remote::decodePose(reinterpret_cast<const uint8_t*>(&info.record.pose), sizeof(info.record.pose), raw);
    // pose6 is derived from the product at once, so that the two forms of the pose agree. The
    // caller must hold the object's lock unless the object is not shared yet.
    kf.pose = raw * sensorTransform;
    kf.pose6 = toPose6(kf.pose);
}

void MapObjectStore::updateKeyFrame(const KeyFrameInfo& info, const SE3f& sensorTransform) {
    _keyFrameArrivals.fetch_add(1, std::memory_order_relaxed);
    touchKeyFrameStamp();
    const uint64_t id = info.record.id;
    // This lookup serves the listeners only. Another thread may add or remove the key frame before
    // the maps lock is taken, so it is looked up again below.
    std::shared_ptr<KeyFrameObject> kf = findKeyFrame(id);
    _notify([&](MapObjUpdateListener& l) { l.onKeyFrameUpdated(kf, &info, &sensorTransform); });
    const bool removed = info.record.flags & 1u;

    // Membership (table entry, map set, record's map id) changes only under
    // the maps lock, so a removal on another thread never meets a key frame
    // that is half inserted or half moved.
    std::lock_guard<std::recursive_mutex> membership(_mapsLock);
    // Any record for this id, even a removal, settles the doubt that refetchAll raised, so
    // sweepUnconfirmed no longer has to deal with it.
    _unconfirmedKeyFrames.erase(id);
    kf = findKeyFrame(id);
    if (!kf) {
        if (removed) return;  // nothing held to remove
        std::shared_ptr<MapObject> map = findMap(info.record.mapId);
        // A key frame whose map is not held has no set to go into, so it is dropped before
        // anything enters the table.
        if (!map) return;
        auto created = std::make_shared<KeyFrameObject>(id);
        created->record = info.record;
        created->edges[0] = info.edges[0];
        created->edges[1] = info.edges[1];
        _setPose(*created, info, sensorTransform);
        {
            std::lock_guard<std::mutex> g(_keyFrameTableLock);
            _keyFrameTable.emplace(id, created);
        }
        std::lock_guard<std::recursive_mutex> g(map->lock);
        map->keyFrames.insert(created);
        // The scan is fetched on its own, and attachLidarScan accepts it only when the key frame
        // is held, so its id becomes pending only now.
        idRangeAdd(map->pendingLidarFrames, {id, id});
        return;
    }
    if (removed) {
        removeKeyFrame(id);
        return;
    }
    uint32_t oldMapId;
    {
        // The map id is copied out and this lock released before a map is locked, which keeps the
        // nesting used by refetchAll: a map's lock first, a key frame's inside it.
        std::lock_guard<std::recursive_mutex> g(kf->lock);
        oldMapId = kf->record.mapId;
    }
    if (oldMapId != info.record.mapId) {
        if (auto oldMap = findMap(oldMapId)) {
            std::lock_guard<std::recursive_mutex> g(oldMap->lock);
            oldMap->keyFrames.erase(kf);
        }
        if (auto newMap = findMap(info.record.mapId)) {
            std::lock_guard<std::recursive_mutex> g(newMap->lock);
            newMap->keyFrames.insert(kf);
            idRangeAdd(newMap->pendingLidarFrames, {id, id});
        }
    }
    std::lock_guard<std::recursive_mutex> g(kf->lock);
    kf->record = info.record;
    _setPose(*kf, info, sensorTransform);
    for (int k = 0; k < 2; ++k) {
        // An edges entry not marked present keeps its earlier value, unlike the record and the
        // pose, which are replaced whole.
        if (info.edges[k].present) kf->edges[k] = info.edges[k];
    }
}

void MapObjectStore::updateMapPoint(const RemoteMapPointInfo& record) {
    _mapPointArrivals.fetch_add(1, std::memory_order_relaxed);
    touchMapPointStamp();
    const uint64_t id = record.id;
    std::shared_ptr<MapPointObject> mp = findMapPoint(id);
    _notify([&](MapObjUpdateListener& l) { l.onMapPointUpdated(mp, &record); });
    const bool removed = record.flags & 1u;
    auto setPosition = [&record](MapPointObject& p) {
        p.record = record;
        p.position = {record.position[0], record.position[1], record.position[2]};
    };

    std::lock_guard<std::recursive_mutex> membership(_mapsLock);
    _unconfirmedMapPoints.erase(id);
    // Looked up afresh under the maps lock, which keeps other threads from changing the table and
    // the map sets until this method is done.
    mp = findMapPoint(id);
    if (!mp) {
        if (removed) return;
        std::shared_ptr<MapObject> map = findMap(record.mapId);
        if (!map) return;
        auto created = std::make_shared<MapPointObject>(id);
        setPosition(*created);
        {
            std::lock_guard<std::mutex> g(_mapPointTableLock);
            _mapPointTable.emplace(id, created);
        }
        std::lock_guard<std::recursive_mutex> g(map->lock);
        map->mapPoints.insert(created);
        return;
    }
    if (removed) {
        removeMapPoint(id);
        return;
    }
    uint32_t oldMapId;
    {
        std::lock_guard<std::recursive_mutex> g(mp->lock);
        oldMapId = mp->record.mapId;
    }
    // A point that changes map keeps its object and its table entry; only the map sets change, so
    // pointers held elsewhere stay valid.
    if (oldMapId != record.mapId) {
        if (auto oldMap = findMap(oldMapId)) {
            std::lock_guard<std::recursive_mutex> g(oldMap->lock);
            oldMap->mapPoints.erase(mp);
        }
        if (auto newMap = findMap(record.mapId)) {
            std::lock_guard<std::recursive_mutex> g(newMap->lock);
            newMap->mapPoints.insert(mp);
        }
    }
    std::lock_guard<std::recursive_mutex> g(mp->lock);
    setPosition(*mp);
}

void MapObjectStore::removeKeyFrame(uint64_t id) {
    std::shared_ptr<KeyFrameObject> kf = findKeyFrame(id);
    if (!kf) return;
    // Null arguments tell the listeners that the key frame is going. The call comes before the
    // erasure, so they can still read its record.
    _notify([&](MapObjUpdateListener& l) { l.onKeyFrameUpdated(kf, nullptr, nullptr); });
    std::lock_guard<std::recursive_mutex> membership(_mapsLock);
    {
        std::lock_guard<std::mutex> g(_keyFrameTableLock);
        auto it = _keyFrameTable.find(id);
        // Comparing the pointer and not just the id spares a new key frame that took the same id
        // while the listeners were being told.
        if (it == _keyFrameTable.end() || it->second != kf) return;  // removed meanwhile
        _keyFrameTable.erase(it);
    }
    touchKeyFrameStamp();
    uint32_t mapId;
    {
        std::lock_guard<std::recursive_mutex> g(kf->lock);
        mapId = kf->record.mapId;
    }
    if (auto map = findMap(mapId)) {
        std::lock_guard<std::recursive_mutex> g(map->lock);
        map->keyFrames.erase(kf);
    }
}

void MapObjectStore::removeMapPoint(uint64_t id) {
    std::shared_ptr<MapPointObject> mp = findMapPoint(id);
    if (!mp) return;
    _notify([&](MapObjUpdateListener& l) { l.onMapPointUpdated(mp, nullptr); });
    std::lock_guard<std::recursive_mutex> membership(_mapsLock);
    {
        std::lock_guard<std::mutex> g(_mapPointTableLock);
        auto it = _mapPointTable.find(id);
        if (it == _mapPointTable.end() || it->second != mp) return;  // removed meanwhile
        _mapPointTable.erase(it);
    }
    touchMapPointStamp();
    uint32_t mapId;
    {
        std::lock_guard<std::recursive_mutex> g(mp->lock);
        mapId = mp->record.mapId;
    }
    if (auto map = findMap(mapId)) {
        std::lock_guard<std::recursive_mutex> g(map->lock);
        map->mapPoints.erase(mp);
    }
}

void MapObjectStore::removeMap(uint32_t mapId) {
    std::shared_ptr<MapObject> map = findMap(mapId);
    if (!map) return;
    _notify([&](MapObjUpdateListener& l) { l.onMapUpdated(map, nullptr); });
    std::lock_guard<std::recursive_mutex> g(_mapsLock);
    std::lock_guard<std::recursive_mutex> gm(map->lock);
    auto it = _maps.find(mapId);
    if (it != _maps.end() && *it == map) _maps.erase(it);
    {
        std::lock_guard<std::mutex> t(_mapPointTableLock);
        // The tables are cleaned while the sets still name the objects, so the sets are cleared
        // last. An entry that now belongs to another object under the same id stays.
        for (const auto& mp : map->mapPoints) {
            auto e = _mapPointTable.find(mp->id);
            if (e != _mapPointTable.end() && e->second == mp) _mapPointTable.erase(e);
        }
    }
    {
        std::lock_guard<std::mutex> t(_keyFrameTableLock);
        for (const auto& kf : map->keyFrames) {
            auto e = _keyFrameTable.find(kf->id);
            if (e != _keyFrameTable.end() && e->second == kf) _keyFrameTable.erase(e);
        }
    }
    // _activeMapId is left as it is, so updateMap can link the map again if one with this id is
    // created later.
    if (_activeMap == map) _activeMap.reset();
    touchKeyFrameStamp();
    touchMapPointStamp();
    _resetMapContents(*map);
}

void MapObjectStore::_resetMapContents(MapObject& map) {
    map.keyFrames.clear();
    map.mapPoints.clear();
    map.pendingKeyFrames.clear();
    map.pendingMapPoints.clear();
}

bool MapObjectStore::applyMapList(const GlobalMapInfo& g) {
    // Only a reply that carried a map description describes a map; without
    // one the zeroed record would create a phantom map 0.
    if (!g.mapIds.empty() && g.mapInfoPresent) updateMap(g.mapInfo);
    std::vector<uint32_t> oldList;
    {
        std::lock_guard<std::recursive_mutex> lk(_mapsLock);
        // Looked up after updateMap, so that a map first described by this very reply is found. A
        // map not held gives null until updateMap creates it.
        if (g.activeMapId != _activeMapId) _activeMap = findMap(g.activeMapId);
        // Copied so that the removals below run without the maps lock taken here. Going from the
        // list 1, 2, 3 to 2, 3 removes map 1 and leaves the other two with all they hold.
        oldList = _mapList;
    }
    for (uint32_t id : oldList) {
        if (std::find(g.mapIds.begin(), g.mapIds.end(), id) == g.mapIds.end()) removeMap(id);
    }
    std::lock_guard<std::recursive_mutex> lk(_mapsLock);
    _activeMapId = g.activeMapId;
    _mapList = g.mapIds;
    return true;
}

void MapObjectStore::scheduleUpdatedIds(const WorkingUpdateInfo& w) {
    std::lock_guard<std::recursive_mutex> g(_mapsLock);
    // Ids from several notices pile up until the next buildFetchPlan; idRangeAdd merges repeats,
    // so an id reported twice is queued once. A null from find means there is no list for that
    // object and change.
    auto addAll = [&w](uint8_t object, uint8_t change, IdRangeList& to) {
        if (const IdRangeList* list = w.find(object, change)) {
            for (const auto& r : *list) idRangeAdd(to, r);
        }
    };
    addAll(kObjectMapPoints, kChangeRemoved, _removedMapPoints);
    addAll(kObjectKeyFrames, kChangeRemoved, _removedKeyFrames);
    addAll(kObjectMapPoints, kChangeUpdated, _updatedMapPoints);
    addAll(kObjectKeyFrames, kChangeUpdated, _updatedKeyFrames);
}

template <typename Obj, typename Table>
void MapObjectStore::_removeRange(const IdRangeList& ranges, Table& table, std::mutex& tableLock,
                                  void (MapObjectStore::*remove)(uint64_t)) {
    for (const auto& r : ranges) {
        std::vector<uint64_t> held;
        bool walkHeld;
        {
            std::lock_guard<std::mutex> g(tableLock);
            // A range wider than what is held walks the held objects, not the ids.
            walkHeld = idRangeSize(r) > table.size();
            if (walkHeld) {
                for (const auto& [id, obj] : table) {
                    if (id >= r.first && id <= r.last) held.push_back(id);
                }
            }
        }
        if (walkHeld) {
            std::sort(held.begin(), held.end());
            for (uint64_t id : held) (this->*remove)(id);
        } else {
            forEachIdInRange(r, [&](uint64_t id) {
                (this->*remove)(id);
                return true;
            });
        }
    }
}

void MapObjectStore::buildFetchPlan(MapFetchPlan& active, std::list<MapFetchPlan>& others, const MapFetchLimits* limits) {
    std::lock_guard<std::recursive_mutex> g(_mapsLock);

    // Removals run before anything is counted or planned, so the figures below describe the store
    // without those objects.
    _removeRange<KeyFrameObject>(_removedKeyFrames, _keyFrameTable, _keyFrameTableLock, &MapObjectStore::removeKeyFrame);
    _removeRange<MapPointObject>(_removedMapPoints, _mapPointTable, _mapPointTableLock, &MapObjectStore::removeMapPoint);
    _removedKeyFrames.clear();
    _removedMapPoints.clear();

    if (!_activeMap) {
        active.keyFrames.clear();
        active.mapPoints.clear();
        active.lidarFrames.clear();
        others.clear();
        _updatedKeyFrames.clear();
        _updatedMapPoints.clear();
        return;
    }

    const bool unlimited = limits == nullptr || limits->unlimited;
    uint64_t quotaKf = unlimited ? 0 : limits->maxKeyFrames;
    uint64_t quotaMp = unlimited ? 0 : limits->maxMapPoints;
    uint64_t quotaLf = unlimited ? 0 : limits->maxLidarFrames;
    uint64_t pendingKf = 0, pendingMp = 0, pendingLf = 0;

    active.mapId = _activeMap->id;
    {
        std::lock_guard<std::recursive_mutex> gm(_activeMap->lock);
        // The queued ids carry no map id, so the active map takes them all, even beyond its known
        // span; other maps get only updated key frames inside their own span.
        for (const auto& r : _updatedKeyFrames) idRangeAdd(_activeMap->pendingKeyFrames, r);
        for (const auto& r : _updatedMapPoints) idRangeAdd(_activeMap->pendingMapPoints, r);
        pendingKf = idRangeCount(_activeMap->pendingKeyFrames);
        pendingMp = idRangeCount(_activeMap->pendingMapPoints);
        pendingLf = idRangeCount(_activeMap->pendingLidarFrames);
        // The active map is served first and from its highest ids down: with a quota of 100 and
        // [1, 250] pending it gets [151, 250], and the other maps get no key frames in this pass.
        takeWithinQuota(_activeMap->pendingKeyFrames, unlimited, quotaKf, active.keyFrames);
        takeWithinQuota(_activeMap->pendingMapPoints, unlimited, quotaMp, active.mapPoints);
        takeWithinQuota(_activeMap->pendingLidarFrames, unlimited, quotaLf, active.lidarFrames);
    }

    others.clear();
    for (const auto& map : _maps) {
        if (map == _activeMap) continue;
        MapFetchPlan plan;
        plan.mapId = map->id;
        plan.fetchMapInfo = true;
        {
            std::lock_guard<std::recursive_mutex> gm(map->lock);
            for (const auto& r : _updatedKeyFrames)
                addClipped(map->pendingKeyFrames, r, map->info.firstKeyFrameId, map->info.lastKeyFrameId);
            // The updated points were all queued with the active map above, so they are taken off
            // the other maps to be asked for only once.
            idRangeSubtract(map->pendingMapPoints, _updatedMapPoints);
            pendingKf = saturatingAdd(pendingKf, idRangeCount(map->pendingKeyFrames));
            pendingMp = saturatingAdd(pendingMp, idRangeCount(map->pendingMapPoints));
            pendingLf = saturatingAdd(pendingLf, idRangeCount(map->pendingLidarFrames));
            takeWithinQuota(map->pendingKeyFrames, unlimited, quotaKf, plan.keyFrames);
            takeWithinQuota(map->pendingMapPoints, unlimited, quotaMp, plan.mapPoints);
            takeWithinQuota(map->pendingLidarFrames, unlimited, quotaLf, plan.lidarFrames);
        }
        others.push_back(std::move(plan));
    }
    uint64_t unknownMaps = 0;
    // These maps are listed by the device but not held, so their id spans are unknown and the plan
    // asks for the description alone. updateMap creates the map once that arrives.
    for (uint32_t id : _mapList) {
        if (_maps.find(id) != _maps.end()) continue;
        MapFetchPlan plan;
        plan.mapId = id;
        plan.fetchMapInfo = true;
        others.push_back(std::move(plan));
        ++unknownMaps;
    }

    _updatedKeyFrames.clear();
    _updatedMapPoints.clear();

    MapFetchStatistics& s = _statistics;
    s.pendingMapPoints = pendingMp;
    s.pendingKeyFrames = pendingKf;
    s.unknownMaps = unknownMaps;
    s.pendingLidarFrames = pendingLf;
    // Reading and zeroing in one step loses no arrival counted by another thread meanwhile; the
    // figure covers what came since the previous statistics.
    s.mapPointsArrived = _mapPointArrivals.exchange(0);
    s.keyFramesArrived = _keyFrameArrivals.exchange(0);
    s.lidarFramesArrived = _lidarArrivals.exchange(0);
    s.totalMapPoints = 0;
    s.totalKeyFrames = 0;
    for (const auto& map : _maps) {
        std::lock_guard<std::recursive_mutex> gm(map->lock);
        s.totalMapPoints = saturatingAdd(s.totalMapPoints, map->info.mapPointCount);
        s.totalKeyFrames = saturatingAdd(s.totalKeyFrames, map->info.keyFrameCount);
    }
    s.listedMaps = _mapList.size();
    {
        std::lock_guard<std::mutex> t(_mapPointTableLock);
        s.mapPointsHeld = _mapPointTable.size();
    }
    {
        std::lock_guard<std::mutex> t(_keyFrameTableLock);
        s.keyFramesHeld = _keyFrameTable.size();
    }
    s.mapsHeld = _maps.size();
    {
        std::lock_guard<std::recursive_mutex> gm(_activeMap->lock);
        s.activeMapPoints = _activeMap->mapPoints.size();
        s.activeKeyFrames = _activeMap->keyFrames.size();
    }
    s.activeMapId = _activeMapId;
    s.plansBuilt = ++_plansBuilt;
}

bool MapObjectStore::attachLidarScan(std::shared_ptr<SingleLayerLidarScanInfo> scan) {
    if (!scan) return false;
    countLidarFrameArrival();
    touchKeyFrameStamp();
    std::shared_ptr<KeyFrameObject> kf = findKeyFrame(scan->id);
    // The scan's id is that of its key frame. Without that key frame the scan is dropped and false
    // returned, though the arrival has been counted.
    if (!kf) return false;
    {
        std::lock_guard<std::recursive_mutex> membership(_mapsLock);
        _unconfirmedScans.erase(kf->id);
    }
    // A second reference, because scan is moved into the key frame and another thread may replace
    // it there before the listeners are told; the raw pointer passed to them stays valid through
    // the callbacks.
    const std::shared_ptr<SingleLayerLidarScanInfo> attached = scan;
    {
        std::lock_guard<std::recursive_mutex> g(kf->lock);
        kf->lidarScan = std::move(scan);
    }
    // Told after the scan is in place: a 2D map that walks this key frame
    // later finds it, one that walked it already hears of it.
    _notify([&](MapObjUpdateListener& l) { l.onLidarScanUpdated(kf, attached.get()); });
    return true;
}

void MapObjectStore::_dropLidarScan(uint64_t keyFrameId) {
    std::shared_ptr<KeyFrameObject> kf = findKeyFrame(keyFrameId);
    if (!kf) return;
    {
        std::lock_guard<std::recursive_mutex> g(kf->lock);
        kf->lidarScan.reset();
    }
    _notify([&](MapObjUpdateListener& l) { l.onLidarScanUpdated(kf, nullptr); });
    touchKeyFrameStamp();
}

bool MapObjectStore::subtractPending(uint32_t mapId, PendingKind kind, const IdRangeList& ranges) {
    std::shared_ptr<MapObject> map = findMap(mapId);
    if (!map) return false;
    std::lock_guard<std::recursive_mutex> g(map->lock);
    IdRangeList& list = kind == PendingKind::KeyFrames   ? map->pendingKeyFrames
                        : kind == PendingKind::MapPoints ? map->pendingMapPoints
                                                         : map->pendingLidarFrames;
    // Ids that are not pending are ignored, so the ranges may reach beyond the list: taking [151,
    // 300] from [1, 250] leaves [1, 150].
    idRangeSubtract(list, ranges);
    return true;
}

void MapObjectStore::clear() {
    _notify([](MapObjUpdateListener& l) { l.onMapDataReset(); });
    std::lock_guard<std::recursive_mutex> g(_mapsLock);
    for (const auto& map : _maps) {
        std::lock_guard<std::recursive_mutex> gm(map->lock);
        // Someone may still hold a pointer to the map, so it is emptied as well as dropped.
        _resetMapContents(*map);
    }
    _activeMap.reset();
    _activeMapId = 0;
    _mapList.clear();
    _maps.clear();
    {
        std::lock_guard<std::mutex> t(_keyFrameTableLock);
        _keyFrameTable.clear();
    }
    {
        std::lock_guard<std::mutex> t(_mapPointTableLock);
        _mapPointTable.clear();
    }
    _updatedKeyFrames.clear();
    _updatedMapPoints.clear();
    _removedKeyFrames.clear();
    _removedMapPoints.clear();
    _unconfirmedKeyFrames.clear();
    _unconfirmedMapPoints.clear();
    _unconfirmedScans.clear();
    // The statistics describe what the store holds and what is pending: all
    // of it is gone now. Without a device no fetch pass would count again,
    // and the emptied store would be shown with its old figures. The count
    // of passes goes on, for readers that wait for a later pass.
    _statistics = MapFetchStatistics{.plansBuilt = _statistics.plansBuilt};
    touchKeyFrameStamp();
    touchMapPointStamp();
}

void MapObjectStore::refetchAll(bool sweepGone) {
    _notify([](MapObjUpdateListener& l) { l.onMapDataReset(); });
    std::lock_guard<std::recursive_mutex> g(_mapsLock);
    for (const auto& map : _maps) {
        std::lock_guard<std::recursive_mutex> gm(map->lock);
        // The pending lists start afresh from the full spans of the last description, while the
        // objects held stay in place and are updated as their records arrive.
        map->pendingKeyFrames.clear();
        map->pendingMapPoints.clear();
        idRangeAdd(map->pendingKeyFrames, {map->info.firstKeyFrameId, map->info.lastKeyFrameId});
        idRangeAdd(map->pendingMapPoints, {map->info.firstMapPointId, map->info.lastMapPointId});
        // A scan lies in its key frame's own frame: an optimisation moves the
        // key frame, not the scan, so the scans held stay. Scans not asked
        // for yet stay pending: nothing else would ask for them.
        if (!sweepGone) continue;
        // After a reconnect the device may hold another scan under the same id.
        map->pendingLidarFrames.clear();
        // The set is walked in ascending id order, which idRangeAppend needs; key frames 4, 5, 6
        // and 9 become [4, 6] and [9, 9].
        for (const auto& kf : map->keyFrames) idRangeAppend(map->pendingLidarFrames, kf->id);
        for (const auto& kf : map->keyFrames) {
            // Each object held is now in doubt: the arrival of its record takes it off this set,
            // and sweepUnconfirmed removes what remains.
            _unconfirmedKeyFrames.insert(kf->id);
            std::lock_guard<std::recursive_mutex> gk(kf->lock);
            if (kf->lidarScan) _unconfirmedScans.insert(kf->id);
        }
        for (const auto& mp : map->mapPoints) _unconfirmedMapPoints.insert(mp->id);
    }
}

void MapObjectStore::sweepUnconfirmed() {
    std::vector<uint64_t> keyFrames, mapPoints, scans;
    {
        std::lock_guard<std::recursive_mutex> g(_mapsLock);
        if (_unconfirmedKeyFrames.empty() && _unconfirmedMapPoints.empty() && _unconfirmedScans.empty()) return;
        bool keyFramesPending = false, mapPointsPending = false, scansPending = false;
        for (const auto& map : _maps) {
            std::lock_guard<std::recursive_mutex> gm(map->lock);
            // Each kind is judged by itself but over all maps: while an id of that kind is pending
            // anywhere, a missing record may still come, so its set is kept for a later call.
            keyFramesPending = keyFramesPending || !map->pendingKeyFrames.empty();
            mapPointsPending = mapPointsPending || !map->pendingMapPoints.empty();
            scansPending = scansPending || !map->pendingLidarFrames.empty();
        }
        auto take = [](bool pending, std::unordered_set<uint64_t>& from, std::vector<uint64_t>& to) {
            if (pending) return;
            // The ids are taken and the set emptied under one lock, so no mark is swept twice. If
            // 7, 8 and 9 were marked and records came for 7 and 9, just 8 is left to remove.
            to.assign(from.begin(), from.end());
            std::sort(to.begin(), to.end());
            from.clear();
        };
        take(keyFramesPending, _unconfirmedKeyFrames, keyFrames);
        take(mapPointsPending, _unconfirmedMapPoints, mapPoints);
        take(scansPending, _unconfirmedScans, scans);
    }
    // Removed outside the maps lock: removal tells the listeners.
    for (uint64_t id : keyFrames) removeKeyFrame(id);
    for (uint64_t id : mapPoints) removeMapPoint(id);
    // A key frame removed just above is no longer found here, so its scan brings no separate
    // notice.
    for (uint64_t id : scans) _dropLidarScan(id);
}

}  // namespace qz::varnelcore::tools::remote
