// The simulated device's TCP/JSON command port, driven through the device
// platform on 127.0.0.1: seeded 2D maps, uploads that replace them, the
// "operation_fail" answers after a new explore map, and bad input.
#include "norg/core/exceptions/DeviceExceptions.h"
#include "norg/robot_platforms/TarnwellCorePlatform.h"
#include "norg/features/detail/FeatureCall.h"
#include "tools/devicesim/DeviceSim.h"
#include "tools/devicesim/SimCommandPort.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/make_shared.hpp>

using namespace qz::varnelcore::tools::devicesim;
namespace np = norg::robot_platforms;
using namespace norg::robot_platforms::objects;

namespace {

// Returns null when the device can't start, after recording the reason as a test failure, so
// callers still assert the pointer before using it. Both ports are asked for as 0 and chosen at
// start; the real command port has to be read from `commandPort()`.
std::unique_ptr<DeviceSim> startSim(uint64_t seed) {
    DeviceSimOptions o;
    o.port = 0;
    o.realtime = false;
    o.walking = false;
    o.images = false;
    o.seed = seed;
    o.commandPort = 0;
    std::string err;
    auto sim = DeviceSim::start(o, &err);
    EXPECT_TRUE(sim) << err;
    return sim;
}

// Connects the implementation first and wraps it in the platform afterwards. The platform does not
// keep the device alive, so the caller's device must outlive it; the tests declare the device
// first, which destroys it last.
np::TarnwellCorePlatform connect(const DeviceSim& sim) {
    auto impl = boost::make_shared<np::detail::TarnwellCorePlatformImpl>();
    impl->connect("127.0.0.1", sim.commandPort(), 5000);
    return np::TarnwellCorePlatform(impl);
}

// Reduces a map to one number per layer usage, so two maps can be compared without looking at
// their contents. The casts pick the container that holds the layer's entries; a layer of none of
// these types is listed with 0 rather than left out.
std::map<std::string, size_t> entryCounts(const CompositeMap& map) {
    std::map<std::string, size_t> out;
    for (const auto& layer : map.layers) {
        size_t n = 0;
        if (auto* g = dynamic_cast<const GridMapLayer*>(layer.get())) n = g->cells().size();
        if (auto* l = dynamic_cast<const LineMapLayer*>(layer.get())) n = l->lines().size();
        if (auto* p = dynamic_cast<const PoseMapLayer*>(layer.get())) n = p->poses().size();
        if (auto* p = dynamic_cast<const PointsMapLayer*>(layer.get())) n = p->points().size();
        if (auto* f = dynamic_cast<const ImageFeaturesMapLayer*>(layer.get())) n = f->observations().size();
        if (auto* r = dynamic_cast<const RectangleAreaMapLayer*>(layer.get())) n = r->areas().size();
        // Keyed by usage, so a second layer with the same usage would replace the first one's
        // count, not add to it.
        out[layer->usage()] = n;
    }
    return out;
}

}  // namespace

TEST(DeviceSimCommandPort, ServesSeededMapsAndTakesUploadsBack) {
    auto sim = startSim(7);
    ASSERT_TRUE(sim);
    ASSERT_NE(sim->commandPort(), 0);
    auto platform = connect(*sim);
    const CompositeMap seeded = platform.getCompositeMap();
    // The explore grid counts every cell, 120 * 80 = 9600, whatever the cells hold; the other
    // numbers are single walls, poses, points and the like.
    EXPECT_EQ(entryCounts(seeded), (std::map<std::string, size_t>{{"explore", 120 * 80},
                                                                   {"virtual_walls", 3},
                                                                   {"virtual_tracks", 2},
                                                                   {"home_dock_pose", 2},
                                                                   {"point_of_interest", 2},
                                                                   {"landmark", 2},
                                                                   {"pointsmap", 5},
                                                                   {"vslam", 3},
                                                                   {"rectangle_area", 1}}));

    // Another seed gives other maps; the first device's maps go to it.
    auto other = startSim(8);
    ASSERT_TRUE(other);
    auto otherPlatform = connect(*other);
    // Emptied first, so that what is read back at the end can only come from the upload.
    other->map2D().clear();
    otherPlatform.setMapAccessWait(std::chrono::milliseconds(20), std::chrono::seconds(10));
    // Taken just before the upload, so the difference covers only the reads made inside
    // `setCompositeMap`; the read-back below comes after the check and does not disturb it.
    const uint64_t readsBefore = other->map2D().count("getmapdata");
    EXPECT_TRUE(otherPlatform.setCompositeMap(seeded, norg::core::Pose{}, {}));
    EXPECT_EQ(other->map2D().count("getmapdata") - readsBefore, 3u) << "two \"operation_fail\" answers, then the map";
    EXPECT_EQ(entryCounts(otherPlatform.getCompositeMap()), entryCounts(seeded));
}

TEST(DeviceSimCommandPort, UnknownCommandsAndBadFramesLeaveThePortServing) {
    auto sim = startSim(1);
    ASSERT_TRUE(sim);
    // A frame that is no JSON, then one without a request id: no answer, no crash.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(sim->commandPort());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The blank line (`\r\n\r\n`) ends a frame. Both frames go out in one send, so the port has to
    // split them itself and get past the first to reach the second.
    const std::string junk = "{not json\r\n\r\n{\"command\":\"getpois\"}\r\n\r\n";
    ASSERT_EQ(::send(fd, junk.data(), junk.size(), 0), ssize_t(junk.size()));
    ::close(fd);

    auto platform = connect(*sim);
    // The device must answer a command it does not know: this exception type stands for a refusal.
    EXPECT_THROW(
        norg::features::detail::callFeatureWithin<bool>(5000, platform.getClient(),
                                                        &norg::features::detail::FeatureClient::startDetectingShelfSize),
        np::UnsupportedCommandException);
    // Uses the same platform again, which shows that the refused command left its connection
    // working.
    EXPECT_EQ(platform.getMapKinds().size(), 2u);
}

TEST(DeviceSimCommandPort, ListensOnLoopbackOnlyAndIsOffByDefault) {
    DeviceSimOptions o;
    o.port = 0;
    o.realtime = false;
    o.walking = false;
    std::string err;
    auto plain = DeviceSim::start(o, &err);
    ASSERT_TRUE(plain) << err;
    // Here 0 means that there is no command port, because the option was left at its default.
    // Setting the option to 0, as `startSim` does, opens one on a free port instead.
    EXPECT_EQ(plain->commandPort(), 0);

    SimMap2D maps(1);
    EXPECT_FALSE(SimCommandPort::start("0.0.0.0", 0, maps, &err));
    EXPECT_NE(err.find("loopback"), std::string::npos) << err;
}
