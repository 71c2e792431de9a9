// Any robot configuration text either loads the depth cameras or is refused,
// without a crash; loaded cameras then flatten, thin and encode a frame.
// The device is an in-process client that answers at once: the robot
// configuration is the fuzz input, configuration updates and publishing
// succeed, everything else is an unsupported command.
#include "norg/core/exceptions/TarnwellErrorCategory.h"
#include "norg/robot_platforms/detail/TarnwellSystemResourceImpl.h"

#include <boost/make_shared.hpp>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>

namespace {

using namespace norg::robot_platforms::detail;
namespace sr = norg::features::system_resource;

class ScriptedClient : public TarnwellAsyncClient {
public:
    explicit ScriptedClient(std::string robotConfig) : _robotConfig(std::move(robotConfig)) {}

    // The local host: the feature's clock thread ends without a request.
    std::string getHost() const override { return "127.0.0.1"; }

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define NORG_SCRIPTED_COMMAND(position, method, params, command, wall, args, R)                                   \
    void method(NORG_CMD_PARAMS params ResultCallback<R> callback) override { answer<R>(#method, callback); }
    NORG_ASYNC_CLIENT_COMMANDS(NORG_SCRIPTED_COMMAND)
#undef NORG_SCRIPTED_COMMAND
#pragma GCC diagnostic pop

private:
    template <class R>
    void answer(std::string_view method, const ResultCallback<R>& callback)
    {
        if constexpr (std::is_same_v<R, std::string>) {
            if (method == "getRobotConfig")
                return callback({}, _robotConfig);
        }
        if constexpr (std::is_same_v<R, bool>) {
            if (method == "updateRobotConfig")
                return callback({}, true);
        }
        const auto unsupported = norg::robot_platforms::tarnwell::makeTarnwellError(7);
        if constexpr (std::is_void_v<R>) {
            callback(method == "publishSensorData" ? boost::system::error_code() : unsupported);
        } else {
            callback(unsupported, R{});
        }
    }

    std::string _robotConfig;
};

sr::DepthCameraImage smallFrame()
{
    sr::DepthCameraImage frame;
    frame.minDepth = 0.1f;
    frame.maxDepth = 5;
    frame.minVerticalAngle = -0.5f;
    frame.maxVerticalAngle = 0.5f;
    frame.minHorizontalAngle = -0.8f;
    frame.maxHorizontalAngle = 0.8f;
    frame.width = 4;
    frame.height = 3;
    frame.fx = frame.fy = 3;
    frame.cx = 1.5f;
    frame.cy = 1;
    frame.depth = {0.5f, 1, 2, 4, 0, 1, 1, 3, 0.2f, 0.05f, 6, 1};
    return frame;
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
