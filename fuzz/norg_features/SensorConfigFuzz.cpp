// Any robot configuration text either loads the depth cameras or is refused,
// without a crash; loaded cameras then flatten, thin and encode a frame.
// The device is an in-process client whose robot configuration is the input.
#include "norg/robot_platforms/detail/TarnwellSystemResourceImpl.h"
#include "tests/norg/features/DepthTestFrames.h"
#include "tests/norg/features/system_resource/ScriptedClient.h"

#include <boost/make_shared.hpp>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using namespace norg::robot_platforms::detail;
using system_resource_test::ScriptedClient;
namespace sr = norg::features::system_resource;

sr::DepthCameraImage smallFrame()
{
    return norg::test::depthFrame(4, 3, {0.5f, 1, 2, 4, 0, 1, 1, 3, 0.2f, 0.05f, 6, 1}, 3);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The first byte picks whether settings are passed in (written into the configuration).
    const bool withSettings = size > 0 && (data[0] & 1);
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto client = boost::make_shared<ScriptedClient>(text);
    auto clock = std::make_shared<std::atomic<std::int64_t>>(0);
    SystemResourceTiming timing;
    timing.localClockNs = [clock] { return clock->fetch_add(100000000) + 1000000000; }; // 100 ms apart
    TarnwellSystemResourceImpl feature(client, timing);

    std::optional<sr::DepthCameraConfigs> settings;
    if (withSettings) {
        sr::DepthCameraConfig tilted;
        tilted.enable_use_filter = true;
        tilted.installation_pose = {0.1, -0.2, 0.4, 2.5, 0.3, 0};
        settings = sr::DepthCameraConfigs{{3, tilted}, {7, sr::DepthCameraConfig{}}};
    }
    try {
        if (!feature.loadSensorConfig(settings))
            return 0;
        if (withSettings && !feature.loadSensorConfig(std::nullopt))
            std::abort(); // loaded stays loaded
        // Each configured camera: the first frame starts its rate clock, the second goes out.
        for (int id : {3, 7, 0, 1, 2, 5}) {
            feature.publishFlattenDepthCameraScan(id, smallFrame(), std::nullopt);
            feature.publishFlattenDepthCameraScan(id, smallFrame(), std::nullopt);
        }
    } catch (const std::exception&) {
        // A member of the wrong JSON type (an "id" that is text, ...) is refused by an exception.
    }
    return 0;
}
