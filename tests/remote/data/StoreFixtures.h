/*
 * Makes small map, key frame and map point records and turns the store's callbacks into lines of
 * text that a test can compare in order. The listener reads old objects under their own locks,
 * builds the text, and only then takes its own mutex to append it. A test collects the lines with
 * take(), which also empties the list for the next step.
 */
#pragma once
// Records and a recording listener for the map object store tests.
#include "remote/store/MapObjectStore.h"

#include <mutex>
#include <string>
#include <vector>

namespace storetest {

using namespace qz::varnelcore::tools::remote;
using namespace qz::varnelcore::tools::remote::datatype;

inline RemoteMapInfoPayload mapInfo(uint32_t id, uint64_t kf0, uint64_t kf1, uint64_t mp0, uint64_t mp1) {
    RemoteMapInfoPayload m{};
    m.mapId = id;
    // Both ends of a range are included, so 5 to 9 counts 5. A first id above the last means an
    // empty range; without the test, 3 to 0 would wrap to a huge unsigned count.
    m.keyFrameCount = kf1 >= kf0 ? kf1 - kf0 + 1 : 0;
    m.mapPointCount = mp1 >= mp0 ? mp1 - mp0 + 1 : 0;
    m.firstKeyFrameId = kf0;
    m.lastKeyFrameId = kf1;
    m.firstMapPointId = mp0;
    m.lastMapPointId = mp1;
    return m;
}

inline KeyFrameInfo keyFrame(uint64_t id, uint32_t mapId, uint8_t flags = 0, float x = 0) {
    KeyFrameInfo k{};
    k.record.id = id;
    k.record.parentId = ~uint64_t(0);
    k.record.mapId = mapId;
    k.record.flags = flags;
    // With the other three components zero this is a unit quaternion; left all zero, the pose
    // would hold no valid rotation.
    k.record.pose.q[0] = 1;
    k.record.pose.t[0] = x;
    return k;
}

inline RemoteMapPointInfo mapPoint(uint64_t id, uint32_t mapId, uint8_t flags = 0) {
    RemoteMapPointInfo p{};
    p.id = id;
    p.mapId = mapId;
    p.flags = flags;
    p.position[0] = float(id);
    return p;
}

// Records each callback as text; for updates it also records what the store
// held at that moment, which shows that callbacks run before the change.
class RecordingListener : public MapObjUpdateListener {
public:
    // A null object means the store had none, and a null record means removal. At least one has to
    // be set, because the id comes from the record or else from the object. Results look like "mp
    // new 7" or "mp old removed 7".
    void onMapPointUpdated(const std::shared_ptr<MapPointObject>& p, const RemoteMapPointInfo* r) override {
        std::string s = p ? "mp old" : "mp new";
        s += r ? " " : " removed ";
        s += std::to_string(r ? r->id : p->id);
        add(s);
    }
    void onKeyFrameUpdated(const std::shared_ptr<KeyFrameObject>& k, const KeyFrameInfo* info, const SE3f* t) override {
        std::string s = k ? "kf old" : "kf new";
        if (info) {
            s += ' ';
            s += std::to_string(info->record.id);
            if (!t) s += " no-transform";
            if (k) {
                // The old record is read under the object's lock. The mutex is recursive, so this
                // also works when the calling thread already holds it.
                std::lock_guard<std::recursive_mutex> g(k->lock);
                s += " was-map ";
                s += std::to_string(k->record.mapId);
            }
        } else {
            s += " removed ";
            s += std::to_string(k->id);
        }
        add(s);
    }
    void onMapUpdated(const std::shared_ptr<MapObject>& m, const RemoteMapInfoPayload* info) override {
        if (!info) return add("map removed " + std::to_string(m->id));
        std::string s = std::string("map ") + (m ? "old " : "new ") + std::to_string(info->mapId);
        if (m) {
            std::lock_guard<std::recursive_mutex> g(m->lock);
            s += " was-last-kf " + std::to_string(m->info.lastKeyFrameId);
        }
        add(s);
    }
    void onMapDataReset() override { add("reset"); }
    void onLidarScanUpdated(const std::shared_ptr<KeyFrameObject>& k, const SingleLayerLidarScanInfo* scan) override {
        add(std::string(scan ? "scan " : "scan dropped ") + std::to_string(k->id));
    }

    std::vector<std::string> take() {
        std::lock_guard<std::mutex> g(_m);
        auto out = std::move(_events);
        // A moved-from vector is valid but its content is unspecified, so it is cleared before
        // reuse.
        _events.clear();
        return out;
    }

private:
    // The text arrives finished, so _m is never held while an object's lock is being taken.
    void add(std::string s) {
        std::lock_guard<std::mutex> g(_m);
        _events.push_back(std::move(s));
    }
    std::mutex _m;
    std::vector<std::string> _events;
};

inline std::vector<uint64_t> keyFrameIds(const MapObject& m) {
    // The map's lock keeps the container from changing during the loop; ids come out in the
    // container's own order.
    std::lock_guard<std::recursive_mutex> g(m.lock);
    std::vector<uint64_t> ids;
    for (const auto& k : m.keyFrames) ids.push_back(k->id);
    return ids;
}

}  // namespace storetest
