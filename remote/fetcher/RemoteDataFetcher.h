#pragma once
// The receiving half of a device connection: subscribes to the device's live
// topics, decodes every message and writes the results into the data
// provider and the map object store; fetches the calibration at connect and,
// on each status pass, the global map status and map data by id ranges.
//
//   RemoteDataFetcher fetcher(provider, blob);     // declares the subscriptions
//   if (!fetcher.onInitialFetch()) { ...connect fails... }
//   every 100 ms: fetcher.pollStatus(!mapFetchEnabled, lidarFrameFetchEnabled);
//   destruction withdraws the five subscriptions.
#include "remote/connection/ConnectionBlob.h"
#include "remote/fetcher/CombinedDispatch.h"
#include "remote/provider/DataProviderInner.h"
#include "remote/store/StoreRecords.h"

#include <atomic>
#include <memory>

namespace qz::varnelcore::tools::remote {

class RemoteDataFetcher {
public:
    static constexpr unsigned kQueryTimeoutMs = 5000;

    // link: what the device's events received here are stamped with
    // (SystemEventRecord::link).
    RemoteDataFetcher(DataProviderInner& provider, std::shared_ptr<ConnectionBlob> connection, uint64_t link = 0);
    ~RemoteDataFetcher();
    RemoteDataFetcher(const RemoteDataFetcher&) = delete;
    RemoteDataFetcher& operator=(const RemoteDataFetcher&) = delete;

    // Subscribes "input/raw_imu" and then "input/lidar_scan_data"; true when
    // both are declared. Throws when a declaration fails.
    bool registerHighRateEvents();
    // Kept by the controller while a map storage session drops the high-rate data.
    void setHighRateEventsDropped(bool dropped) { _highRateDropped = dropped; }
    bool isHighRateEventsDropped() const { return _highRateDropped; }

    // The calibration query; its result decides whether a connect succeeds.
    // `cancelled`, polled while the reply is awaited, gives up early (false).
    bool onInitialFetch(const ConnectionBlob::CancelCheck& cancelled = {});
    // One status pass: false only when the global map status query failed.
    bool pollStatus(bool mapFetchDisabled, bool lidarFrameFetchEnabled);
    bool fetchGlobalStatus();
    bool fetchMapData(const datatype::MapFetchPlan& plan);

    // Time-out of every query (5000 ms); tests of silent devices shorten it.
    void setQueryTimeoutMs(unsigned ms) { _queryTimeoutMs = ms; }
    // Polled while a status pass awaits a reply: true gives the query up, so
    // that a disconnect never waits for a device that stopped answering. Set
    // before the first pass.
    void setStopCheck(ConnectionBlob::CancelCheck stopped) { _stopped = std::move(stopped); }

private:
    void _init();
    void _buildTables();
    // Requests one kind of a map's ids; ids whose query was lost go back to pending.
    void _fetchIds(uint32_t mapId, MapObjectStore::PendingKind kind, const datatype::IdRangeList& ids);
    void _returnToPending(uint32_t mapId, MapObjectStore::PendingKind kind, datatype::IdRangeList ids,
                          std::vector<uint64_t> arrived);

    DataProviderInner& _provider;
    const uint64_t _link;
    std::shared_ptr<ConnectionBlob> _connection;
    std::atomic<bool> _highRateDropped{false};
    std::atomic<unsigned> _queryTimeoutMs{kQueryTimeoutMs};
    ConnectionBlob::CancelCheck _stopped;
    HandlerTable<datatype::GlobalMapInfo> _globalMapHandlers;
    HandlerTable<datatype::KeyFrameInfo> _keyFrameHandlers;
    HandlerTable<datatype::CalibInfo> _calibHandlers;
};

}  // namespace qz::varnelcore::tools::remote
