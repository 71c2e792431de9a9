/*
 * Turns a device's messages into provider and store state along two paths. Live topics are pushed:
 * each subscription decodes a message and hands the result to the provider, the map object store
 * or the listener, without touching the fetcher itself. Queries are pulled: one fetches the
 * calibration at connect, and each status pass asks for the map list, lets the store plan what is
 * missing and requests those ids map by map. Combined messages go through handler tables that fill
 * a fresh record, which is handed on only if every handler accepted its part. Ids leave a map's
 * pending list before they are requested and return to it if the query is lost.
 */
#include "remote/fetcher/RemoteDataFetcher.h"

#include "remote/protocol/IdSet.h"
#include "remote/protocol/MessageDecoders.h"
#include "remote/protocol/StereoImageDecoder.h"

#include <algorithm>
#include <cstring>

namespace qz::varnelcore::tools::remote {

using namespace slam::event::remote;
using namespace datatype;

namespace {

// The destructor unsubscribes this same set of topics, so a topic added here and subscribed below
// must be added to its list too.
constexpr const char* kRawImu = "input/raw_imu";
constexpr const char* kLidarScan = "input/lidar_scan_data";
constexpr const char* kStatus = "vslam/status";
constexpr const char* kTrackedFrame = "vslam/tracked_frame";
constexpr const char* kWorkingUpdates = "vslam/working_updates";

using Entry = RemoteMessageDescData;
using Object = RemoteObjectUnwrapper;

// Each handler fills its own part of the frame, so the parts may arrive in any order. Returning
// false drops the whole frame, while returning true after a failed decode keeps the frame without
// that part.
HandlerTable<TrackingFrameInfo> trackingFrameHandlers() {
    HandlerTable<TrackingFrameInfo> t;
    t[msgtype::kStereoImage] = [](TrackingFrameInfo& f, uint64_t, const Entry&, const Object& o) {
        cv::Mat left, right;
        if (!decodeStereoImages(o.body(), o.bodySize(), left, right)) return false;
        // Cloning gives the frame its own pixels, so it stays valid after the commit whatever
        // memory the decoder's matrices refer to.
        f.leftImage = left.clone();
        f.rightImage = right.clone();
        f.imagesPresent = true;
        return true;
    };
    t[msgtype::kKeyPointList] = [](TrackingFrameInfo& f, uint64_t, const Entry&, const Object& o) {
        uint8_t kind = 0;
        std::vector<KeyPoint2D> points;
        if (!decodeKeyPointList(o.body(), o.bodySize(), kind, points)) return false;
        // The frame has key point slots for kinds 0 and 1. The test keeps a larger kind from
        // indexing past them, and the rest of the frame is still used.
        if (kind < 2) f.keyPoints[kind] = std::move(points);
        return true;
    };
    t[msgtype::kPose] = [](TrackingFrameInfo& f, uint64_t, const Entry&, const Object& o) {
        SE3f pose;
        // The frame holds the inverse of the transmitted pose. A pose that fails to decode leaves
        // cameraPose as constructed and does not cost the frame its images or key points.
        if (decodePose(o.body(), o.bodySize(), pose)) f.cameraPose = pose.inverse();
        return true;
    };
    t[msgtype::kFrameValue] = [](TrackingFrameInfo& f, uint64_t, const Entry&, const Object& o) {
        f.frameValue = decodeFrameValue(o.body(), o.bodySize());
        return true;
    };
    return t;
}

HandlerTable<WorkingUpdateInfo> workingUpdateHandlers() {
    HandlerTable<WorkingUpdateInfo> t;
    t[msgtype::kWorkingUpdate] = [](WorkingUpdateInfo& w, uint64_t, const Entry&, const Object& o) {
        WorkingUpdateEntry e;
        if (!decodeWorkingUpdate(o.body(), o.bodySize(), e)) return false;
        // One message can carry several entries, kept apart by the pair of object kind and change
        // kind. A second entry with the same pair replaces the first instead of merging with it.
        w.ranges[{e.objectKind, e.changeKind}] = std::move(e.ranges);
        return true;
    };
    return t;
}

// Returns a reference into the map itself, so the caller must hold the map's lock for as long as
// it uses the list. Lidar frames take the default branch.
IdRangeList& pendingList(MapObject& map, MapObjectStore::PendingKind kind) {
    switch (kind) {
        case MapObjectStore::PendingKind::KeyFrames: return map.pendingKeyFrames;
        case MapObjectStore::PendingKind::MapPoints: return map.pendingMapPoints;
        default: return map.pendingLidarFrames;
    }
}

}  // namespace

RemoteDataFetcher::RemoteDataFetcher(DataProviderInner& provider, std::shared_ptr<ConnectionBlob> connection,
                                     uint64_t link)
    : _provider(provider), _link(link), _connection(std::move(connection)) {
    // Runs in the constructor body, when all members, the handler tables included, are already
    // constructed.
    _init();
}

RemoteDataFetcher::~RemoteDataFetcher() {
    // The subscriptions' callbacks hold a plain pointer to the provider, so the provider must
    // outlive this object.
    for (const char* topic : {kRawImu, kLidarScan, kStatus, kTrackedFrame, kWorkingUpdates}) _connection->unsubscribe(topic);
}

// Fills the tables used by the query callbacks, which reach them through this. They must be
// complete before the first query and are not changed afterwards.
void RemoteDataFetcher::_buildTables() {
    _globalMapHandlers[msgtype::kGlobalMapStatus] = [](GlobalMapInfo& g, uint64_t, const Entry& e, const Object& o) {
        GlobalMapStatus s;
        if (e.type != msgtype::kGlobalMapStatus || !decodeGlobalMapStatus(o.body(), o.bodySize(), s)) return false;
        g.activeMapId = s.activeMapId;
        g.slamStatusFlags = s.slamStatusFlags;
        g.mapIds = std::move(s.mapIds);
        return true;
    };
    _globalMapHandlers[msgtype::kMapInfo] = [](GlobalMapInfo& g, uint64_t, const Entry&, const Object& o) {
        // Decodes straight into the record. That is harmless on failure, because returning false
        // makes fetchGlobalStatus discard the whole record.
        if (!decodeMapInfo(o.body(), o.bodySize(), g.mapInfo)) return false;
        g.mapInfoPresent = true;
        return true;
    };
    _keyFrameHandlers[msgtype::kKeyFrameInfo] = [](KeyFrameInfo& k, uint64_t, const Entry& e, const Object& o) {
        return e.type == msgtype::kKeyFrameInfo && decodeKeyFrameRecord(o.body(), o.bodySize(), k.record);
    };
    _keyFrameHandlers[msgtype::kKeyFrameEdgeList] = [](KeyFrameInfo& k, uint64_t, const Entry&, const Object& o) {
        uint8_t kind = 0;
        std::vector<uint64_t> ids;
        if (!decodeKeyFrameEdgeList(o.body(), o.bodySize(), kind, ids)) return false;
        if (kind < 2) {
            // The flag tells an edge list that was sent empty from one that was not sent at all.
            k.edges[kind].present = true;
            k.edges[kind].ids.assign(ids.begin(), ids.end());
        }
        return true;
    };
    _calibHandlers[msgtype::kCameraCalibration] = [](CalibInfo& c, uint64_t, const Entry&, const Object& o) {
        CameraCalibration cal;
        if (!decodeCameraCalibration(o.body(), o.bodySize(), cal)) return false;
        c.flags = cal.flags;
        c.cameraPose = cal.pose;
        c.block0 = cal.block0;
        c.block1 = cal.block1;
        return true;
    };
    _calibHandlers[msgtype::kCalibrationPose] = [](CalibInfo& c, uint64_t, const Entry&, const Object& o) {
        SE3f pose;
        if (!decodePose(o.body(), o.bodySize(), pose)) return false;
        c.sensorExtrinsic = pose;
        // The inverse is worked out once here, since _fetchIds hands the provider's inverse
        // extrinsic to the store with each key frame.
        c.inverseSensorExtrinsic = pose.inverse();
        c.extrinsicPresent = true;
        return true;
    };
}

void RemoteDataFetcher::_init() {
    _buildTables();
    registerHighRateEvents();

    DataProviderInner* provider = &_provider;
    _connection->registerSubscriber<RemoteSystemEventMsgPayload>(
        kStatus, [provider, link = _link](const RemoteMessage<RemoteSystemEventMsgPayload>& m, uint64_t) {
            SystemEvent ev;
            if (!decodeSystemEvent(m.body(), m.bodySize(), ev)) return;
            // The order matters to the listener: it is called last, when the provider has the
            // event and the store has already been told to refetch or clear. Codes 3 and 6 keep
            // the store and refetch, 7 and 8 empty it, and other codes are only recorded and
            // passed on.
            provider->setSystemEvent(m.timestamp(), ev.code, link);
            MapObjectStore* store = provider->getMapObjectStore();
            if (ev.code == 3 || ev.code == 6) store->refetchAll();
            if (ev.code == 7 || ev.code == 8) store->clear();
            // The data size is clamped to the bytes present (and to 16 bits).
            const uint16_t size = static_cast<uint16_t>(std::min<uint64_t>(ev.dataSize, 0xFFFF));
            provider->getListener()->onSystemEvent(m.timestamp(), ev.code, ev.data, size);
        });

    _connection->registerSubscriber<RemoteMessageCombinedDesc>(
        kTrackedFrame, [provider, table = trackingFrameHandlers()](const RemoteMessage<RemoteMessageCombinedDesc>& m, uint64_t) {
            // A new frame for each message, because the provider receives the shared pointer
            // itself and a reused frame would change under its readers.
            auto frame = std::make_shared<TrackingFrameInfo>();
            frame->timestamp = m.timestamp();
            if (dispatchCombined(table, m.timestamp(), m.body(), m.bodySize(), *frame)) provider->commitTrackingFrame(frame);
        });

    _connection->registerSubscriber<RemoteMessageCombinedDesc>(
        kWorkingUpdates, [provider, table = workingUpdateHandlers()](const RemoteMessage<RemoteMessageCombinedDesc>& m, uint64_t) {
            WorkingUpdateInfo w;
            if (dispatchCombined(table, m.timestamp(), m.body(), m.bodySize(), w)) provider->getMapObjectStore()->scheduleUpdatedIds(w);
        });
}

bool RemoteDataFetcher::registerHighRateEvents() {
    DataProviderInner* provider = &_provider;
    const bool imu = _connection->registerSubscriber<RemoteRawIMUMsgPayload>(
        kRawImu, [provider](const RemoteMessage<RemoteRawIMUMsgPayload>& m, uint64_t) {
            ImuHistoryRecord record;
            // Copied byte for byte, so ImuHistoryRecord must keep the same layout as the start of
            // the payload.
            std::memcpy(&record, m.data, sizeof(record));
            provider->pushRawImu(record);
        });
    if (!imu) return false;
    return _connection->registerSubscriber<RemoteSingleLayerLidarScanMsgPayload>(
        kLidarScan, [provider](const RemoteMessage<RemoteSingleLayerLidarScanMsgPayload>& m, uint64_t) {
            auto scan = std::make_shared<SingleLayerLidarScanInfo>();
            if (!decodeLidarScan(m.body(), m.bodySize(), *scan)) return;
            // Set after decoding, so the message's own timestamp is the one that counts.
            scan->timestamp = m.timestamp();
            provider->pushLidarScan(std::move(scan));
        });
}

bool RemoteDataFetcher::onInitialFetch(const ConnectionBlob::CancelCheck& cancelled) {
    return _connection->performQuery<RemoteMessageCombinedDesc>(
        "query/vslam/calib_info", QueryAttachment{},
        [this](const RemoteMessage<RemoteMessageCombinedDesc>& m, uint64_t) {
            CalibInfo calib;
            // A reply with a part that fails to decode returns before setCalibInfo, so the
            // provider never gets a half-filled calibration.
            if (!dispatchCombined(_calibHandlers, m.timestamp(), m.body(), m.bodySize(), calib)) return false;
            _provider.setCalibInfo(calib);
            return true;
        },
        _queryTimeoutMs, nullptr, cancelled);
}

bool RemoteDataFetcher::fetchGlobalStatus() {
    return _connection->performQuery<RemoteMessageCombinedDesc>(
        "query/vslam/global_map_info", QueryAttachment{},
        [this](const RemoteMessage<RemoteMessageCombinedDesc>& m, uint64_t) {
            GlobalMapInfo g;
            if (!dispatchCombined(_globalMapHandlers, m.timestamp(), m.body(), m.bodySize(), g)) return false;
            // The provider is updated before the listener is told, so a listener that reads the
            // flags back sees the new ones. The map list is applied before the query ends, and
            // pollStatus builds its fetch plan from the store afterwards.
            _provider.setSlamStatusFlags(g.slamStatusFlags);
            _provider.getListener()->onSlamStatusUpdated(g.slamStatusFlags);
            _provider.getMapObjectStore()->applyMapList(g);
            return true;
        },
        _queryTimeoutMs, nullptr, _stopped);
}

// The results of the map data fetches are not looked at: ids lost on the way are pending again and
// can be planned in a later pass.
bool RemoteDataFetcher::pollStatus(bool mapFetchDisabled, bool lidarFrameFetchEnabled) {
    if (!fetchGlobalStatus()) return false;
    if (mapFetchDisabled) return true;
    MapFetchPlan active;
    std::list<MapFetchPlan> others;
    const MapFetchLimits limits{false, 500, 40960, 500};
    _provider.getMapObjectStore()->buildFetchPlan(active, others, &limits);
    // Cleared before fetching, so _fetchIds is not run for these ids and does not take them off
    // the pending list.
    if (!lidarFrameFetchEnabled) active.lidarFrames.clear();
    fetchMapData(active);
    for (const auto& plan : others) {
        // The map info request is tested apart from the ids, so a plan without ids still goes out
        // when it asks for map info.
        if (plan.fetchMapInfo || !plan.empty()) fetchMapData(plan);
    }
    // After a reconnect: objects the device did not send again are gone.
    _provider.getMapObjectStore()->sweepUnconfirmed();
    return true;
}

// Puts back the requested ids that did not arrive. With 10 to 20 requested and 15, 12, 11 arrived,
// sorting gives the runs 11 to 12 and 15, and 10, 13 to 14 and 16 to 20 become pending again.
void RemoteDataFetcher::_returnToPending(uint32_t mapId, MapObjectStore::PendingKind kind, IdRangeList ids,
                                         std::vector<uint64_t> arrived) {
    // Runs of consecutive ids become one range each.
    std::sort(arrived.begin(), arrived.end());
    IdRangeList got;
    for (uint64_t id : arrived) idRangeAppend(got, id);
    idRangeSubtract(ids, got);
    if (ids.empty()) return;
    // The map may have been dropped while the query ran, and then there is no list to return the
    // ids to.
    std::shared_ptr<MapObject> map = _provider.getMapObjectStore()->findMap(mapId);
    if (!map) return;
    std::lock_guard<std::recursive_mutex> guard(map->lock);
    IdRangeList& pending = pendingList(*map, kind);
    // Added to the list rather than assigned, so ids scheduled while the query ran are kept.
    for (const auto& r : ids) idRangeAdd(pending, r);
}

void RemoteDataFetcher::_fetchIds(uint32_t mapId, MapObjectStore::PendingKind kind, const IdRangeList& ids) {
    MapObjectStore* store = _provider.getMapObjectStore();
    // Must come before the query. An id that a working update schedules again during the query
    // then stays pending, whereas subtracting afterwards would erase that newer request.
    store->subtractPending(mapId, kind, ids);
    QueryAttachment params;
    params.setLE<uint32_t>("map_id", mapId);
    params.set("id_range", encodeIdSet(idRangesForRequest(ids)));

    // Ids that arrived, written by the reply callbacks; only a lost query reads them.
    std::vector<uint64_t> arrived;
    std::mutex arrivedLock;
    // Captures locals by reference, so it is usable only while this call runs.
    auto note = [&](uint64_t id) {
        std::lock_guard<std::mutex> guard(arrivedLock);
        arrived.push_back(id);
    };
    QueryOutcome outcome;
    switch (kind) {
        case MapObjectStore::PendingKind::KeyFrames:
            outcome = _connection->runQuery<RemoteMessageCombinedDesc>(
                "query/vslam/kf_info", params,
                [this, store, &note](const RemoteMessage<RemoteMessageCombinedDesc>& m, uint64_t) {
                    KeyFrameInfo info;
                    if (!dispatchCombined(_keyFrameHandlers, m.timestamp(), m.body(), m.bodySize(), info)) return false;
                    // Noted only once the reply is decoded, so the id of an unreadable reply still
                    // counts as not arrived if the query is lost.
                    note(info.record.id);
                    // A key frame's body pose needs the calibration's extrinsic.
                    if (!_provider.isCalibrationValid()) return true;
                    store->updateKeyFrame(info, _provider.getInverseSensorExtrinsic());
                    return true;
                },
                _queryTimeoutMs, nullptr, _stopped);
            break;
        case MapObjectStore::PendingKind::LidarFrames:
            outcome = _connection->runQuery<RemoteSingleLayerLidarScanMsgPayload>(
                "query/vslam/kf_correlated_lidar_frame_info", params,
                [store, &note](const RemoteMessage<RemoteSingleLayerLidarScanMsgPayload>& m, uint64_t) {
                    auto scan = std::make_shared<SingleLayerLidarScanInfo>();
                    if (!decodeLidarScan(m.body(), m.bodySize(), *scan)) return false;
                    scan->timestamp = m.timestamp();
                    // The id has to be read before the next statement, which moves the scan away
                    // and leaves the pointer null.
                    note(scan->id);
                    store->attachLidarScan(std::move(scan));
                    return true;
                },
                _queryTimeoutMs, nullptr, _stopped);
            break;
        case MapObjectStore::PendingKind::MapPoints:
            outcome = _connection->runQuery<RemoteMapPointHeader>(
                "query/vslam/mp_info", params,
                [store, &note](const RemoteMessage<RemoteMapPointHeader>& m, uint64_t) {
                    std::vector<RemoteMapPointInfo> points;
                    // An unreadable list is skipped and the query goes on, unlike the two cases
                    // above, where the callback returns false.
                    if (!decodeMapPointList(m.body(), m.bodySize(), points)) return true;
                    for (const auto& p : points) {
                        note(p.id);
                        store->updateMapPoint(p);
                    }
                    return true;
                },
                _queryTimeoutMs, nullptr, _stopped);
            break;
    }
    // A query that never completed (not sent, timed out, session gone) leaves
    // its ids to fetch again; a device that answered with nothing does not.
    if (!outcome.sent || outcome.lost) {
        // Keeps late replies from changing the list while it is moved out. The map's lock is taken
        // inside this one, which is why note releases arrivedLock before a callback calls the
        // store: the two locks are not taken in the opposite order.
        std::lock_guard<std::mutex> guard(arrivedLock);
        _returnToPending(mapId, kind, ids, std::move(arrived));
    }
}

// Sends up to four queries one after another and returns true whatever becomes of them. Lost ids
// are dealt with in _fetchIds, not through the result.
bool RemoteDataFetcher::fetchMapData(const MapFetchPlan& plan) {
    if (!plan.keyFrames.empty()) _fetchIds(plan.mapId, MapObjectStore::PendingKind::KeyFrames, plan.keyFrames);
    if (!plan.lidarFrames.empty()) _fetchIds(plan.mapId, MapObjectStore::PendingKind::LidarFrames, plan.lidarFrames);
    if (!plan.mapPoints.empty()) _fetchIds(plan.mapId, MapObjectStore::PendingKind::MapPoints, plan.mapPoints);
    if (plan.fetchMapInfo) {
        QueryAttachment params;
        params.setLE<uint32_t>("map_id", plan.mapId);
        MapObjectStore* store = _provider.getMapObjectStore();
        _connection->performQuery<RemoteMapInfoPayload>(
            "query/vslam/map_info", params,
            [store](const RemoteMessage<RemoteMapInfoPayload>& m, uint64_t) {
                RemoteMapInfoPayload info;
                // An undecodable reply leaves the map info in the store as it was.
                if (decodeMapInfo(m.body(), m.bodySize(), info)) store->updateMap(info);
                return true;
            },
            _queryTimeoutMs, nullptr, _stopped);
    }
    return true;
}

}  // namespace qz::varnelcore::tools::remote
