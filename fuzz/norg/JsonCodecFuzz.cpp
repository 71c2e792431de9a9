// Feeds untrusted JSON to the device JSON decoders. The first byte picks the
// decoder; the rest is parsed with the command transport's nesting-limited
// reader and decoded. A decoder may only fail with an exception derived from
// std::exception; anything else, a crash or a sanitizer report is a finding.
// Decoded blobs must survive an encode/decode round trip.
#include "norg/codec/CoreTypesJson.h"
#include "norg/codec/JsonConventions.h"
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
