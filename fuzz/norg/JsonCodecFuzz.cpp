// Feeds untrusted JSON to the device JSON decoders. The first byte picks the
// decoder; the rest is parsed with the command transport's nesting-limited
// reader and decoded. A decoder may only fail with an exception derived from
// std::exception; anything else, a crash or a sanitizer report is a finding.
// Decoded blobs must survive an encode/decode round trip.
#include "norg/codec/ArtifactJson.h"
#include "norg/codec/CoreTypesJson.h"
#include "norg/codec/DepthCameraJson.h"
#include "norg/codec/DeviceStatusJson.h"
#include "norg/codec/MotionJson.h"
#include "norg/codec/PoseEntryJson.h"
#include "norg/codec/JsonConventions.h"
#include "norg/codec/MapJson.h"
#include "norg/codec/TarnwellTcpResponseJson.h"
#include "norg/transport/TarnwellFrame.h"

#include <cstdint>
#include <cstdlib>
#include <exception>

namespace {

using namespace norg::system::serialization::json;
using Bytes = std::vector<std::uint8_t>;

void blobRoundTrip(const Json::Value& v)
{
    const Bytes bytes = decodeRleBase64(v);
    if (decodeRleBase64(encodeRleBase64(bytes)) != bytes)
        std::abort();
}

void metadataUInt(const Json::Value& v)
{
    // The entry text is the JSON's text form when it is a string.
    std::uint32_t out = 0;
    if (v.isString())
        getMetadataJsonUInt({{"k", v.asString()}}, "k", out);
}

// Decoded records must encode back to what was decoded.
void linesRoundTrip(const Json::Value& v)
{
    const std::vector<norg::core::Line> lines = linesFromJson(v);
    Json::Value again(Json::objectValue);
    again["lines"] = linesToJson(lines);
    if (linesFromJson(again).size() != lines.size())
        std::abort();
}

void areaRoundTrip(const Json::Value& v)
{
    const auto area = rectangleAreaFromJson(v);
    if (!(rectangleAreaFromJson(rectangleAreaToJson(area)).shape == area.shape))
        std::abort();
}

void scanRoundTrip(const Json::Value& v)
{
    const auto scan = laserScanFromJson(v);
    if (!scan.isEmpty() && laserScanFromJson(laserScanToJson(scan)).scan().points.size() != scan.scan().points.size())
        std::abort();
}

// A decoded map must encode and decode to the same kind, and a bitmap to the
// same cells (other kinds build their raster on demand, which is not the
// codec's work).
void mapRoundTrip(const Json::Value& v)
{
    namespace flp = norg::features::location_provider;
    const flp::Map map = mapFromJson(v);
    const flp::Map again = mapFromJson(mapToJson(map));
    const flp::MapType type = map.getImpl()->getMapType();
    if (again.getImpl()->getMapType() != type)
        std::abort();
    if (type == flp::MapType::Bitmap && again.getImpl()->getMapData() != map.getImpl()->getMapData())
        std::abort();
}

using Decoder = void (*)(const Json::Value&);

// Every decoder of the device JSON codecs, one row each.
constexpr Decoder kDecoders[] = {
    [](const Json::Value& v) { uint64FromJson(v); },
    blobRoundTrip,
    [](const Json::Value& v) { poseFromJson(v); },
    [](const Json::Value& v) { locationFromJson(v); },
    [](const Json::Value& v) { locationsFromJson(v); },
    [](const Json::Value& v) { doubleArraysFromJson(v); },
    [](const Json::Value& v) { rectangleFFromJson(v); },
    [](const Json::Value& v) { rectangleFsFromJson(v); },
    [](const Json::Value& v) { orientedRectangleFFromJson(v); },
    [](const Json::Value& v) { vector2fsFromJson(v); },
    [](const Json::Value& v) { vector3fFromJson(v); },
    [](const Json::Value& v) { imuFromJson(v); },
    [](const Json::Value& v) { imuRawADCDataFromJson(v); },
    [](const Json::Value& v) { imuRawStandardUnitDataFromJson(v); },
    [](const Json::Value& v) { imuTreshTestDataFromJson(v); },
    [](const Json::Value& v) { coreSensorTypeFromJson(v); },
    [](const Json::Value& v) { metadataFromJson(v); },
    metadataUInt,
    [](const Json::Value& v) { tcpResponseFromJson(v); },
    [](const Json::Value& v) { artifactUsageFromJson(v); },
    [](const Json::Value& v) { lineFromJson(v); },
    linesRoundTrip,
    areaRoundTrip,
    [](const Json::Value& v) { regionFromJson(v); },
    [](const Json::Value& v) { moveActionInfoFromJson(v); },
    [](const Json::Value& v) { remotePathFinderResultFromJson(v); },
    [](const Json::Value& v) { shelfSizeFromJson(v); },
    [](const Json::Value& v) { poseEntryFromJson(v); },
    [](const Json::Value& v) { poiFromJson(v); },
    [](const Json::Value& v) { poseEntryMapFromJson(v); },
    [](const Json::Value& v) { visualTagPoseFromJson(v); },
    [](const Json::Value& v) { auxiliaryLocationInfoFromJson(v); },
    [](const Json::Value& v) { robotFloorStatusFromJson(v); },
    [](const Json::Value& v) { powerStatusFromJson(v); },
    [](const Json::Value& v) { deviceInfoFromJson(v); },
    [](const Json::Value& v) { baseHealthInfoFromJson(v); },
    [](const Json::Value& v) { updateInfoFromJson(v); },
    [](const Json::Value& v) { updateProgressFromJson(v); },
    [](const Json::Value& v) { operationAuditLogFromJson(v); },
    [](const Json::Value& v) { privateConfigFromJson(v); },
    [](const Json::Value& v) { lidarExtrinsicCalibrationDataFromJson(v); },
    [](const Json::Value& v) { impactSensorInfoFromJson(v); },
    [](const Json::Value& v) { impactSensorValueMapFromJson(v); },
    scanRoundTrip,
    [](const Json::Value& v) { depthCameraInfoMapFromJson(v); },
    [](const Json::Value& v) { depthCamImageFeatureFromJson(v); },
    [](const Json::Value& v) { rgbCameraImageFeatureFromJson(v); },
    mapRoundTrip,
    [](const Json::Value& v) { pointPDFFromJson(v); },
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const Decoder decode = kDecoders[data[0] % std::size(kDecoders)];
    const char* text = reinterpret_cast<const char*>(data + 1);
    Json::Value value;
    if (!norg::robot_platforms::detail::parseFrameJson(text, text + (size - 1), value))
        return 0;
    try {
        decode(value);
    } catch (const std::exception&) {
        // A refused input: the documented way to fail.
    } catch (...) {
        std::abort();
    }
    return 0;
}
