/*
 * Keeps a preview grid in step with the store by means of two threads. Store callbacks set a mark
 * or count late scans; the monitor thread turns these, and the key-frame counts, into rebuild
 * requests and runs the floor detection. The preview thread draws and adds what it touched to a
 * dirty area, which getPreviewUpdate hands out and clears. Options pass between threads under
 * _stateLock, the dirty area under _previewLock. Full maps are built on the caller's thread into a
 * grid of their own, so they leave the preview alone.
 */
#include "mapping/comap/LIDAR2DComapManagerImpl.h"

#include "mapping/builders/FastLIDARMapBuilder.h"
#include "mapping/builders/TouchedArea.h"
#include "mapping/comap/ComapRules.h"
#include "norg/core/log/LogSource.h"
#include "remote/store/MapObjectStore.h"

#include <chrono>
#include <cstdio>
#include <new>

namespace qz::varnelcore::tools::remote {

namespace {

// Microseconds that must pass after the latest change before a mark is acted on. Each change
// renews the time, so a quick burst ends in one refresh.
constexpr uint64_t kMarkSettleUs = 1000;

norg::system::util::LogSource& comapLog()
{
    static norg::system::util::LogSource source("varnel.mapping.comap");
    return source;
}

uint64_t steadyMicros()
{
    // A steady clock, so that setting the system time can neither stretch nor cut the settle time.
    return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

norg::core::RectangleF rectOf(const MapArea& a)
{
    // The area holds two corners, the rectangle a corner and a size: x from -2 to 3 becomes x =
    // -2, width 5.
    return norg::core::RectangleF(a.minX, a.minY, a.maxX - a.minX, a.maxY - a.minY);
}

// Sizes a map handle for the options (centred on the origin).
bool resetFor(mapping::OccupancyMapImpl& map, const LIDAR2DComapGeneratingOptions& o,
              const std::atomic<bool>* keepRunning = nullptr)
{
    return map.resetGrid(-o.extentX / 2, -o.extentY / 2, o.extentX / 2, o.extentY / 2, o.resolution, keepRunning);
}

}  // namespace

// Starts no thread: startMonitor and startPreview do that. The options set here are what
// getPreviewOptions returns before the first start.
LIDAR2DComapManagerImpl::LIDAR2DComapManagerImpl(MapObjectStore& store, std::chrono::milliseconds passLimit)
    : _store(store), _passLimit(passLimit)
{
    _options.resolution = 0.05f;
    _options.heightRangePresent = false;
    _options.extentY = 300.0f;
    _options.extentX = 300.0f;
    _options.activeMapOnly = true;
}

LIDAR2DComapManagerImpl::~LIDAR2DComapManagerImpl()
{
    {
        std::lock_guard<std::mutex> g(_monitorWaitLock);
        // Cleared under the lock the monitor waits with; otherwise the notify could fall between
        // its test of the flag and its sleep, and the join would last a whole pass limit.
        _monitorRunning = false;
    }
    _monitorWake.notify_all();
    if (_monitorThread.joinable())
        _monitorThread.join();
    // With the monitor joined, nothing in this class changes the options or asks for a refresh
    // while the preview winds down.
    stopPreview();
}

void LIDAR2DComapManagerImpl::startMonitor()
{
    if (_monitorThread.joinable())
        return;
    // Set before the thread exists, since its loop ends at once when it reads false.
    _monitorRunning = true;
    _monitorThread = std::thread([this] { _mapChangeMonitorProc(); });
}

LIDAR2DComapGeneratingOptions LIDAR2DComapManagerImpl::_optionsCopy()
{
    // The whole struct is copied under the lock, so a reader cannot get the lower height of one
    // floor with the upper height of another.
    std::lock_guard<std::mutex> g(_stateLock);
    return _options;
}

bool LIDAR2DComapManagerImpl::getCurrentFloor(FloorInfo& out)
{
    return _detector.findCurrentFloor(out);
}

size_t LIDAR2DComapManagerImpl::getFloors(int& currentFloorId, std::vector<FloorInfo>& out)
{
    int32_t current = 0;
    out = _detector.floors(current);
    currentFloorId = current;
    return out.size();
}

void LIDAR2DComapManagerImpl::getFloorHeightHistogram(FloorHeightHistogram& out)
{
    out = _detector.histogram();
}

bool LIDAR2DComapManagerImpl::requestRefresh()
{
    if (!_previewRunning)
        return false;
    {
        // Set under the lock the preview waits with, so the wake-up is never lost.
        std::lock_guard<std::mutex> g(_previewLock);
        _rebuildRequest = true;
    }
    _previewWake.notify_all();
    return true;
}

bool LIDAR2DComapManagerImpl::startPreview(const LIDAR2DComapGeneratingOptions& options)
{
    std::lock_guard<std::mutex> startStop(_startStopLock);
    if (_previewRunning || !validateGeneratingOptions(options))
        return false;
    // Assigning to a std::thread that is still joinable terminates the program, so a finished
    // thread has to be joined before it is replaced.
    if (_previewThread.joinable())
        _previewThread.join();  // a preview whose grid could not be allocated
    {
        std::lock_guard<std::mutex> g(_stateLock);
        _options = options;
        _previewError.clear();
        _previewWalked.clear();  // the first pass rebuilds from everything
        _rebuildRequest = true;
        // Must be true before the thread starts: it is both the condition of the preview loop and
        // the builder's keep-running flag.
        _previewRunning = true;
        // The grid (100 MB for 500 m at 5 cm) is allocated by the preview
        // thread, so the caller (the UI at start-up) never waits for it.
        _previewThread = std::thread([this] { _previewWorkerProc(); });
    }
    _store.addUpdateListener(this);
    return true;
}

void LIDAR2DComapManagerImpl::stopPreview()
{
    std::lock_guard<std::mutex> startStop(_startStopLock);
    // Tests the thread and not _previewRunning: a preview that ended by itself has already cleared
    // the flag but still needs its listener removed and its thread joined.
    if (!_previewThread.joinable())
        return;
    _store.removeUpdateListener(this);
    {
        std::lock_guard<std::mutex> g(_previewLock);
        // Cleared under the lock of the preview's wait, for the same reason as in the destructor:
        // the wake-up must not slip in before the sleep.
        _previewRunning = false;
    }
    _previewWake.notify_all();
    _previewThread.join();
    std::lock_guard<std::mutex> g(_stateLock);
    _previewBuilder.reset();
}

std::string LIDAR2DComapManagerImpl::getPreviewError()
{
    std::lock_guard<std::mutex> g(_stateLock);
    return _previewError;
}

void LIDAR2DComapManagerImpl::_previewWorkerProc()
{
    const LIDAR2DComapGeneratingOptions first = _optionsCopy();
    bool sized = false;
    // An exception that leaves a thread function terminates the program, so running out of memory
    // is turned into an ordinary failure here.
    try {
        sized = resetFor(_previewMap, first);
    } catch (const std::bad_alloc&) {
        sized = false;
    }
    if (!sized) {
        char reason[192];
        std::snprintf(reason, sizeof reason,
                      "Cannot create the preview map of %.2f m x %.2f m at %.3f m resolution (out of memory, or no cell)",
                      double(first.extentX), double(first.extentY), double(first.resolution));
        comapLog().error("%s", reason);
        {
            // The reason is stored before the flag drops, so whoever sees that the preview has
            // stopped by itself can already read why.
            std::lock_guard<std::mutex> g(_stateLock);
            _previewError = reason;
        }
        _previewRunning = false;
        return;
    }
    auto builder = std::make_shared<mapping::FastLIDARMapBuilder>(_previewMap);
    builder->setKeepRunning(&_previewRunning);
    builder->setWalked(&_previewWalked);
    {
        std::lock_guard<std::mutex> g(_stateLock);
        _previewBuilder = builder;
    }
    while (_previewRunning) {
        norg::core::RectangleF touched;
        // Copied afresh for each pass, because the monitor may have written another floor's height
        // range meanwhile.
        const LIDAR2DComapGeneratingOptions options = _optionsCopy();
        bool rebuilt = false;
        // Takes the request and clears it in one step. A request made during the rebuild stays
        // set, and the wait below then returns at once for another pass.
        if (_rebuildRequest.exchange(false)) {
            // Redraw what the old map covered too.
            MapArea before;
            _previewMap.getObservedArea(before);
            touched = rectOf(before);
            // Noted before the rebuild starts. If the count is 5 now and 7 at the end, the two
            // scans that came during the rebuild still differ from the noted 5, and the monitor
            // can ask for another.
            _lateScansAtRebuild = _lateScans.load();
            builder->rebuild(_store, options, touched, true);
            rebuilt = true;
        }
        builder->update(_store, options, touched);

        std::unique_lock<std::mutex> lock(_previewLock);
        // The area grows over the passes until getPreviewUpdate collects it, while the flag
        // describes the latest pass alone.
        mapping::addToArea(_dirty, touched);
        _fullRefresh = rebuilt;
        _previewWake.wait_for(lock, _passLimit, [this] { return !_previewRunning || _rebuildRequest; });
    }
}

void LIDAR2DComapManagerImpl::getPreviewUpdate(norg::core::RectangleF& dirty, bool& fullRefresh)
{
    if (!_previewRunning) {
        dirty = norg::core::RectangleF();
        return;
    }
    MapArea observed;
    _previewMap.getObservedArea(observed);
    std::lock_guard<std::mutex> g(_previewLock);
    dirty = _dirty;
    // Limits the reported change to the part of the map that has been observed.
    dirty.intersect(rectOf(observed));
    fullRefresh = _fullRefresh;
    _fullRefresh = false;
    _dirty = norg::core::RectangleF();
}

void LIDAR2DComapManagerImpl::getPreviewOptions(LIDAR2DComapGeneratingOptions& out)
{
    out = _optionsCopy();
}

void LIDAR2DComapManagerImpl::setAutoFloor(bool on)
{
    {
        std::lock_guard<std::mutex> g(_stateLock);
        // Changed under the same lock as the options: the monitor tests the flag again under it,
        // so it cannot put a height range back once this has dropped it.
        _autoFloor = on;
        if (!on)
            _options.heightRangePresent = false;
    }
    requestRefresh();
}

std::shared_ptr<OccupancyGrid2DRef> LIDAR2DComapManagerImpl::generateFullComap(
    const LIDAR2DComapGeneratingOptions& options, bool waitForData, unsigned timeoutMs,
    const std::atomic<bool>* keepRunning)
{
    // Without a keepRunning pointer this is always false, and just the time-out can end the wait.
    const auto givenUp = [keepRunning] { return keepRunning && !keepRunning->load(); };
    if (!validateGeneratingOptions(options))
        return nullptr;
    if (waitForData) {
        const auto start = std::chrono::steady_clock::now();
        for (;;) {
            const datatype::MapFetchStatistics s = _store.getStatistics();
            // Tested before the time-out, so a timeoutMs of 0 still succeeds when the data is
            // there. Of 99 key frames, 89 held are enough (90/100), and of those 89 up to 9 scans
            // may be pending (81/90).
            if (enoughForFullComap(s.keyFramesHeld, s.totalKeyFrames, s.pendingLidarFrames))
                break;
            if (givenUp() || std::chrono::steady_clock::now() - start > std::chrono::milliseconds(timeoutMs))
                return nullptr;
            // Bounds how late a give-up or the time-out is noticed during the wait to about 100
            // ms.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    try {
        auto map = std::make_shared<mapping::OccupancyMapImpl>();
        // The grid's fill and clear (seconds for a large one) stop with the rest.
        if (givenUp() || !resetFor(*map, options, keepRunning))
            return nullptr;
        mapping::FastLIDARMapBuilder builder(*map, keepRunning);
        // The builder reports the area it touched, which matters for the preview but not for a new
        // map, so it is dropped.
        norg::core::RectangleF scratch;
        if (!builder.rebuild(_store, options, scratch, false))
            return nullptr;
        return map;
    } catch (const std::bad_alloc&) {
        // The caller shows its "failed" message; the UI thread must not see this.
        return nullptr;
    }
}

void LIDAR2DComapManagerImpl::_markChange()
{
    // The time is stored before the mark, so a monitor that sees the mark does not measure the
    // settle time from an older change.
    _markTimeUs.store(steadyMicros());
    _mark.store(true);
}

void LIDAR2DComapManagerImpl::onKeyFrameUpdated(const std::shared_ptr<KeyFrameObject>& keyFrame,
                                                const datatype::KeyFrameInfo* info, const SE3f*)
{
    if (!keyFrame || !info)
        return;
    bool moved;
    {
        std::lock_guard<std::recursive_mutex> g(keyFrame->lock);
        // Works only while the record still holds the old pose: had the new one been written
        // already, the difference would be zero and no move would be noticed.
        moved = keyFrameMovedEnough(keyFrame->record.pose, info->record.pose);
    }
    if (moved)
        _markChange();
}

void LIDAR2DComapManagerImpl::onMapUpdated(const std::shared_ptr<MapObject>& map,
                                           const datatype::RemoteMapInfoPayload* info)
{
    if (!map)
        return;
    bool shrank = true;  // a removed map
    if (info) {
        std::lock_guard<std::recursive_mutex> g(map->lock);
        shrank = mapShrankEnough(map->info.keyFrameCount, info->keyFrameCount);
    }
    if (shrank)
        _markChange();
}

void LIDAR2DComapManagerImpl::onMapDataReset()
{
    _markChange();
}

void LIDAR2DComapManagerImpl::onLidarScanUpdated(const std::shared_ptr<KeyFrameObject>& keyFrame,
                                                 const datatype::SingleLayerLidarScanInfo*)
{
    if (!keyFrame)
        return;
    uint32_t mapId;
    {
        std::lock_guard<std::recursive_mutex> g(keyFrame->lock);
        // Copied out so that the key frame's lock is released before passed() takes its own; the
        // two are never held together here.
        mapId = keyFrame->record.mapId;
    }
    if (_previewWalked.passed(mapId, keyFrame->id))
        _lateScans.fetch_add(1);
}

void LIDAR2DComapManagerImpl::_mapChangeMonitorProc()
{
    // Starts as waiting, so the first pass that finds all key frames held asks for a refresh.
    bool waiting = true;
    LateScanWatch lateScans;
    int32_t lastFloorId = 0;
    while (_monitorRunning) {
        bool refresh = false;
        if (_mark && steadyMicros() - _markTimeUs.load() > kMarkSettleUs) {
            _mark = false;
            refresh = true;
        }
        const datatype::MapFetchStatistics s = _store.getStatistics();
        if (monitorWaitStep(waiting, s.keyFramesHeld, s.totalKeyFrames))
            refresh = true;
        if (lateScans.step(_lateScans.load(), _lateScansAtRebuild.load(), s.plansBuilt, s.pendingLidarFrames))
            refresh = true;
        // Several causes in one pass still lead to a single request and a single rebuild of the
        // floors.
        if (refresh) {
            requestRefresh();
            _detector.rebuild(_store);
        } else {
            _detector.update(_store);
        }
        if (_autoFloor) {
            FloorInfo current;
            _detector.findCurrentFloor(current);
            {
                std::lock_guard<std::mutex> g(_stateLock);
                if (_autoFloor) {  // not turned off meanwhile
                    _options.upperHeight = current.upperHeight;
                    _options.lowerHeight = current.lowerHeight;
                    _options.heightRangePresent = true;
                }
            }
            // A change of floor asks for a rebuild; new heights for the same floor are stored in
            // the options without one.
            if (current.id != lastFloorId) {
                lastFloorId = current.id;
                requestRefresh();
            }
        }
        std::unique_lock<std::mutex> lock(_monitorWaitLock);
        // Sleeps up to the pass limit. A mark does not wake the monitor, so a store change may
        // wait that long before it is looked at.
        _monitorWake.wait_for(lock, _passLimit, [this] { return !_monitorRunning; });
    }
}

}  // namespace qz::varnelcore::tools::remote
