// Option validation, the manager's change and data-ready rules, and the
// marks the store's listener calls leave.
#include "mapping/comap/ComapRules.h"
#include "mapping/comap/LIDAR2DComapManagerImpl.h"
#include "tests/mapping/common/FilledStore.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace qz::varnelcore::tools::remote;
using qz::varnelcore::mapping::test::FilledStore;

// Each refusal names the option at fault, the first in the options' order.
TEST(ComapOptions, Validation)
{
    using F = ComapOptionsFault;
    // Values are positional, with upper before lower and ey before ex, so {0.05f, 1, 2, true, 10,
    // 10} means upper 1 below lower 2. Reordering these floats still compiles but changes what the
    // cases test.
    struct Case {
        float res, upper, lower;
        bool range;
        float ey, ex;
        F fault;
        const char* what;
    } cases[] = {
        {0.05f, 0, 0, false, 500, 500, F::None, "preview default: 10000 x 10000 cells"},
        {0.01f, 0, 0, false, 500, 500, F::TooManyCells, "2.5e9 cells"},
        {0.01f, 0, 0, false, 327.68f, 327.68f, F::None, "exactly 2^30 cells"},
        {0.01f, 0, 0, false, 327.7f, 327.68f, F::TooManyCells, "one column over 2^30 cells"},
        {0.6f, 0, 0, false, 10, 10, F::Resolution, "resolution 0.6"},
        {0.009f, 0, 0, false, 10, 10, F::Resolution, "resolution 0.009"},
        {NAN, 0, 0, false, 10, 10, F::Resolution, "NaN resolution"},
        {0.05f, 1, 2, true, 10, 10, F::HeightRange, "lower above upper"},
        {0.05f, 2, 1, true, 10, 10, F::None, "height range"},
        {0.05f, 2, 1, false, 10, 10, F::None, "a bad range that is not present"},
        {0.05f, NAN, 1, true, 10, 10, F::HeightRange, "NaN upper height"},
        {0.05f, 0, 0, false, -10, 10, F::Size, "negative extent"},
        {0.05f, 0, 0, false, 0, 10, F::Size, "no cell"},
        {0.05f, 0, 0, false, NAN, 10, F::Size, "NaN extent"},
        {0.05f, 0, 0, false, 10, 0, F::Size, "no row"},
        {0.05f, 0, 0, false, 1e30f, 1e30f, F::TooManyCells, "cell count beyond 64 bits"},
        {0.05f, 0, 0, false, 1e30f, 0, F::Size, "no row beside an absurd width"},
        {0.5f, 0, 0, false, 0.01f, 0.01f, F::None, "one cell"},
        {0.6f, 1, 2, true, 0, 10, F::Resolution, "several faults: the resolution first"},
        {0.05f, 1, 2, true, 0, 10, F::HeightRange, "height range before size"},
    };
    // Both functions see the same options, so validateGeneratingOptions must accept exactly those
    // for which generatingOptionsFault returns None.
    for (const Case& c : cases) {
        LIDAR2DComapGeneratingOptions o;
        o.resolution = c.res;
        o.upperHeight = c.upper;
        o.lowerHeight = c.lower;
        o.heightRangePresent = c.range;
        o.extentY = c.ey;
        o.extentX = c.ex;
        EXPECT_EQ(generatingOptionsFault(o), c.fault) << c.what;
        EXPECT_EQ(validateGeneratingOptions(o), c.fault == F::None) << c.what;
    }
}

// The values lie on both sides of each limit: 0.05 m together with 3 degrees is not a move, while
// 0.11 m alone or 6 degrees alone is.
TEST(ComapRules, KeyFrameMovesAndMapShrinks)
{
    // Poses differ only in x and in yaw about the z axis, given in degrees and converted to
    // radians here.
    const auto pose = [](float x, float yawDeg) {
        const Eigen::Quaternionf q(Eigen::AngleAxisf(yawDeg * float(M_PI) / 180, Eigen::Vector3f::UnitZ()));
        return FilledStore::keyFrameInfo(1, 1, 0, {x, 0, 0}, q).record.pose;
    };
    EXPECT_FALSE(keyFrameMovedEnough(pose(0, 0), pose(0.05f, 3)));
    EXPECT_TRUE(keyFrameMovedEnough(pose(0, 0), pose(0.11f, 0)));
    EXPECT_TRUE(keyFrameMovedEnough(pose(0, 0), pose(0, 6)));
    EXPECT_TRUE(keyFrameMovedEnough(pose(0, 175), pose(0, -175)));  // 10 degrees across ±180
    EXPECT_FALSE(keyFrameMovedEnough(pose(0, 0), pose(0, 0)));

    // The arguments are the key-frame counts before and after. A map that was empty and stays
    // empty has not shrunk.
    EXPECT_TRUE(mapShrankEnough(100, 40));
    EXPECT_FALSE(mapShrankEnough(100, 60));
    EXPECT_FALSE(mapShrankEnough(0, 0));
}

// The wait is a latch: a refresh clears it, and only a large enough loss of key frames sets it
// again. In the last case 400 of 1000 sets it, 999 of 1000 still waits, and 1000 of 1000 refreshes
// and clears it.
TEST(ComapRules, MonitorWaitsForTheKeyFrames)
{
    struct Step {
        uint64_t held, total;
        bool refresh, waitingAfter;
    };
    struct Case {
        std::vector<Step> steps;
        const char* what;
    } cases[] = {
        {{{0, 0, true, false}, {5, 10, false, false}}, "first pass refreshes at once"},
        {{{1000, 1000, true, false}, {900, 1000, false, false}, {1000, 1000, false, false}}, "ratio 0.9 does not re-arm"},
        {{{1000, 1000, true, false}, {400, 1000, false, true}, {999, 1000, false, true}, {1000, 1000, true, false}},
         "ratio 0.4 re-arms; refreshes once all are held"},
    };
    for (const Case& c : cases) {
        // The flag starts set, which is why 0 of 0 refreshes on the first pass. monitorWaitStep
        // updates it in place, so it must carry over between the steps of a case.
        bool waiting = true;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            EXPECT_EQ(monitorWaitStep(waiting, s.held, s.total), s.refresh) << c.what << " step " << i;
            EXPECT_EQ(waiting, s.waitingAfter) << c.what << " step " << i;
        }
    }
    // Both counts are raised by one before dividing: 90 / 101 is about 0.891 and falls short, 91 /
    // 101 is about 0.901 and suffices. An empty store gives 1 / 1 and passes.
    EXPECT_FALSE(enoughForFullComap(89, 100));  // 90 / 101
    EXPECT_TRUE(enoughForFullComap(90, 100));   // 91 / 101
    // The scans of the held key frames count the same way.
    EXPECT_TRUE(enoughForFullComap(100, 100, 9));    // 92 / 101 scans
    EXPECT_FALSE(enoughForFullComap(100, 100, 11));  // 90 / 101 scans
    // Subtracting 500 from 100 in unsigned arithmetic would wrap to a huge count and pass as
    // enough.
    EXPECT_FALSE(enoughForFullComap(100, 100, 500)); // more pending than held
    EXPECT_TRUE(enoughForFullComap(0, 0, 0));
}

// Each change is judged against the same start: map 1 with 100 key frames, and key frame 1 at the
// origin. Adding an id that is already there acts as an update, so it can show a move or a shrink.
TEST(ComapManagerMarks, StoreChangesThatCallForARebuild)
{
    struct Case {
        std::function<void(FilledStore&)> change;
        bool marks;
        const char* what;
    } cases[] = {
        {[](FilledStore& d) { d.addKeyFrame(1, 2, 0, {5, 5, 0}); }, false, "a new key frame"},
        {[](FilledStore& d) { d.addKeyFrame(1, 1, 0, {0.05f, 0, 0}); }, false, "a small move"},
        {[](FilledStore& d) { d.addKeyFrame(1, 1, 0, {0.11f, 0, 0}); }, true, "0.11 m in x"},
        {[](FilledStore& d) {
             // The position stays at the origin, so the turn alone has to set the mark.
             d.addKeyFrame(1, 1, 0, {0, 0, 0}, Eigen::Quaternionf(Eigen::AngleAxisf(0.1f, Eigen::Vector3f::UnitZ())));
         },
         true, "turned by 5.7 degrees"},
        {[](FilledStore& d) { d.addMap(1, 40); }, true, "map from 100 to 40 key frames"},
        {[](FilledStore& d) { d.addMap(1, 60); }, false, "map from 100 to 60 key frames"},
        {[](FilledStore& d) { d.addMap(2, 60); }, false, "a new map"},
        {[](FilledStore& d) { d.store.removeMap(1); }, true, "map removed"},
        {[](FilledStore& d) { d.store.clear(); }, true, "store cleared"},
    };
    for (const Case& c : cases) {
        FilledStore data;
        data.addMap(1, 100);
        data.setActive(1, {1});
        data.addKeyFrame(1, 1, 0, {0, 0, 0});
        LIDAR2DComapManagerImpl manager(data.store);
        // Registered after the store is filled, so the setup calls cannot leave a mark. The mark
        // is read straight after the change without waiting, which relies on the store calling its
        // listeners before the change returns.
        data.store.addUpdateListener(&manager);
        c.change(data);
        EXPECT_EQ(manager.isChangeMarked(), c.marks) << c.what;
        // The store was handed a pointer to a local manager, so it is taken out before the manager
        // goes out of scope.
        data.store.removeUpdateListener(&manager);
    }
}

// A rebuild is due while late exceeds lateAtRebuild, but a pending count of 0 is believed only
// from a plan newer than the one current when the late count last rose. With 3 late scans first
// seen at plan 5, plan 6 triggers it; if the count rises to 8 at plan 6, plan 7 does.
TEST(ComapRules, LateScansRebuildOnceTheyAreAllIn)
{
    struct Step {
        uint64_t late, lateAtRebuild, plans, pendingLidar;
        bool rebuild;
    };
    struct Case {
        std::vector<Step> steps;
        const char* what;
    } cases[] = {
        {{{0, 0, 5, 0, false}, {0, 0, 6, 0, false}}, "no late scan: nothing"},
        {{{3, 0, 5, 0, false}, {3, 0, 5, 0, false}, {3, 0, 6, 0, true}},
         "waits for a plan built after the scans came"},
        {{{3, 0, 5, 0, false}, {3, 0, 6, 200, false}, {3, 0, 7, 0, true}}, "waits until no scan is pending"},
        {{{3, 0, 5, 0, false}, {8, 0, 6, 0, false}, {8, 0, 6, 0, false}, {8, 0, 7, 0, true}},
         "more late scans start the wait again"},
        {{{3, 0, 5, 0, false}, {3, 3, 6, 0, false}}, "a rebuild began after them: nothing"},
        {{{3, 0, 5, 0, false}, {3, 0, 6, 0, true}, {3, 3, 7, 0, false}}, "once"},
    };
    for (const Case& c : cases) {
        // The watch remembers the late count and plan number it saw, so each case needs a new one,
        // kept through all its steps.
        LateScanWatch watch;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            EXPECT_EQ(watch.step(s.late, s.lateAtRebuild, s.plans, s.pendingLidar), s.rebuild) << c.what << " step " << i;
        }
    }
}
