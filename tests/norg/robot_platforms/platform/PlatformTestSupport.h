#pragma once
// A scripted device for the map getter, upload and platform tests: replies
// chosen per command (and per map kind for "getmapdata"/"setmapdata"), sample
// maps and their JSON as the device sends them, and a client connected to a
// FakeCommandServer on 127.0.0.1.

#include "norg/codec/ArtifactJson.h"
#include "norg/codec/CoreTypesJson.h"
#include "norg/codec/ListJson.h"
#include "norg/codec/MapJson.h"
#include "norg/codec/PoseEntryJson.h"
#include "norg/command/TarnwellTcpClient.h"
#include "norg/features/location_provider/Map.h"
#include "tests/norg/command/e2e/CommandClientFixture.h"
#include "tests/support/FakeCommandServer.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace platform_test {

using namespace sdk_test;
using namespace norg::robot_platforms::objects;
using varnel::testing::FakeCommandServer;
using Reply = FakeCommandServer::Reply;
namespace lp = norg::features::location_provider;
namespace core = norg::core;
namespace json = norg::system::serialization::json;
using namespace std::chrono_literals;

// The platform's clock thread asks for the device time on its own
// ("heartbeat"); the tests look at the map traffic only.
inline bool isClockTraffic(const FakeCommandServer::Request& request)
{
    return request.command == "heartbeat";
}

// "getmapdata#72", "setmapdata#0", or the bare command.
inline std::string requestKey(const FakeCommandServer::Request& request)
{
    if (request.command == "getmapdata" || request.command == "setmapdata")
        return request.command + "#" + std::to_string(request.args["kind"].asInt());
    return request.command;
}

// The keys of the map traffic the server received, in order.
inline std::vector<std::string> mapTraffic(const std::vector<FakeCommandServer::Request>& requests)
{
    std::vector<std::string> out;
    for (const auto& r : requests) {
        if (!isClockTraffic(r))
            out.push_back(requestKey(r));
    }
    return out;
}

// Replies by request key; anything not scripted gets `fallback`. The script
// is shared with the server's responder, so a request still being answered
// on the server's thread never outlives it.
class ScriptedDevice {
public:
    explicit ScriptedDevice(FakeCommandServer& server, Reply fallback = Reply::deviceError("unsupported_command"))
        : _script(std::make_shared<Script>())
    {
        _script->fallback = std::move(fallback);
        server.setResponder([script = _script](const FakeCommandServer::Request& request) {
            std::lock_guard<std::mutex> guard(script->lock);
            auto found = script->replies.find(requestKey(request));
            if (found == script->replies.end())
                return script->fallback;
            if (found->second.size() > 1) {
                Reply next = found->second.front();
                found->second.erase(found->second.begin());
                return next;
            }
            return found->second.front();
        });
    }
    // The last reply of a sequence repeats.
    void script(const std::string& key, std::vector<Reply> replies)
    {
        std::lock_guard<std::mutex> guard(_script->lock);
        _script->replies[key] = std::move(replies);
    }
    void script(const std::string& key, Reply reply) { script(key, std::vector<Reply>{std::move(reply)}); }
    void result(const std::string& key, Json::Value value) { script(key, Reply::withResult(std::move(value))); }

private:
    struct Script {
        std::mutex lock;
        Reply fallback;
        std::map<std::string, std::vector<Reply>> replies;
    };
    std::shared_ptr<Script> _script;
};

using command_test::connectClient;

inline core::PoseEntry poseEntry(const std::string& name, double x, std::vector<std::string> tags = {},
    core::Metadata metadata = {})
{
    core::PoseEntry entry;
    entry.name = name;
    entry.tags = std::move(tags);
    entry.pose = core::Pose{x, x + 1, 0, 0.5, 0, 0};
    entry.metadata = std::move(metadata);
    return entry;
}

inline core::Line line(std::uint32_t id, float x, core::Metadata metadata = {})
{
    core::Line out;
    out.id = id;
    out.start = Eigen::Vector2f(x, 1);
    out.end = Eigen::Vector2f(x + 2, 3);
    out.metadata = std::move(metadata);
    return out;
}

inline Json::Value linesReply(const std::vector<core::Line>& lines)
{
    Json::Value out(Json::objectValue);
    out["lines"] = json::linesToJson(lines);
    return out;
}

inline lp::BitmapMap sampleBitmap(int width = 4, int height = 3)
{
    lp::BitmapMap map(lp::makeBitmapMapImpl());
    std::vector<std::uint8_t> cells(std::size_t(width) * std::size_t(height));
    for (std::size_t i = 0; i < cells.size(); ++i)
        cells[i] = static_cast<std::uint8_t>(i * 37);
    map.setMapData(-1.0f, -0.5f, width, height, 0.05f, cells, 0);
    return map;
}

inline lp::PointsMap samplePoints()
{
    lp::PointsMap map(lp::makePointsMapImpl(0));
    map.resizePoints(2);
    *map.pointAt(0) = {7, {1.0, 2.0, 0}, 0.25f, {"a"}};
    *map.pointAt(1) = {9, {-3.0, 0.5, 0}, 0.5f, {}};
    return map;
}

inline lp::ImageFeaturesMap sampleFeatures(std::uint32_t featureType, std::uint32_t firstId = 1)
{
    lp::ImageFeaturesMap map(lp::makeImageFeaturesMapImpl());
    map.setFeatureType(featureType);
    map.resizeFeatures(2);
    *map.featureAt(0) = {firstId, core::Pose{1, 2, 3, 0.1, 0.2, 0.3}, {1, 2, 3}};
    *map.featureAt(1) = {firstId + 1, core::Pose{4, 5, 6, 0, 0, 0}, {9, 8}};
    return map;
}

inline lp::RectangleAreaMap sampleAreas()
{
    lp::RectangleAreaMap map(lp::makeRectangleAreaMapImpl(0));
    map.id() = "areas-1";
    norg::features::artifact_provider::RectangleArea area;
    area.id = 3;
    area.shape = core::OrientedRectangleF(1, 2, 3, 2, 0.5f);
    area.usage = norg::features::artifact_provider::ArtifactUsage::ForbiddenArea;
    map.appendAreas({area});
    return map;
}

inline Json::Value mapKindsReply(std::initializer_list<int> kinds)
{
    Json::Value out(Json::arrayValue);
    for (int kind : kinds)
        out.append(kind);
    return out;
}

} // namespace platform_test
