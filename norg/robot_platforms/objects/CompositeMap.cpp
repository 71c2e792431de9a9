/*
 * Converts numbers to and from the text stored in map metadata, and keeps the layers' mirrored
 * members in step with their metadata entries. Setters write the entry and the member together; a
 * change made directly through metadata() does not reach the member. Each derived clear() empties
 * its own content and then calls MapLayer::clear() for the shared part. The typed reads return
 * false for a missing key.
 */
#include "norg/robot_platforms/objects/CompositeMap.h"

#include "norg/transport/TarnwellFrame.h"

#include <boost/lexical_cast/bad_lexical_cast.hpp>
#include <json/value.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace norg::robot_platforms::objects {

namespace {

template <typename T>
std::string numberText(T value, int precision) {
    // The C library may spell NaN in more than one way, so special values get fixed text here and
    // never reach snprintf.
    if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // The longest "%.17g" result, such as -1.7976931348623157e+308, has 24 characters, so the
    // buffer cannot truncate.
    char text[48];
    std::snprintf(text, sizeof text, "%.*g", precision, double(value));
    return text;
}

// The whole text as a decimal floating-point number (also "nan", "inf",
// "infinity" in any case); no blanks, no hexadecimal, nothing left over.
template <typename T>
T parseReal(const std::string& text) {
    // strtof and strtod would skip leading blanks and accept hexadecimal, so both are refused
    // before the call.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])) ||
        text.find_first_of("xX") != std::string::npos)
        throw boost::bad_lexical_cast();
    // The conversion sets errno on a range error but never resets it, so an old ERANGE must be
    // cleared first.
    errno = 0;
    char* end = nullptr;
    // strtof rounds the text straight to float; going through double could round twice.
    const T value = std::is_same_v<T, float> ? T(std::strtof(text.c_str(), &end)) : T(std::strtod(text.c_str(), &end));
    // This also refuses text with an embedded NUL, because the conversion stops there, short of
    // size().
    if (end != text.c_str() + text.size()) throw boost::bad_lexical_cast();
    // ERANGE is also reported for underflow, which is accepted with its tiny or zero result. A
    // literal "inf" leaves errno at 0 and passes.
    if (errno == ERANGE && std::isinf(value)) throw boost::bad_lexical_cast();
    return value;
}

// Optional sign and at least one digit; the magnitude must fit 64 bits.
std::uint64_t parseMagnitude(const std::string& text, bool& negative) {
    size_t i = 0;
    negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        i = 1;
    }
    // Catches both empty text and a lone sign.
    if (i == text.size()) throw boost::bad_lexical_cast();
    std::uint64_t result = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') throw boost::bad_lexical_cast();
        const std::uint64_t digit = std::uint64_t(c - '0');
        // Tested before multiplying, as unsigned overflow would wrap silently. With result
        // 1844674407370955161, digit 5 gives exactly the 64-bit maximum and passes, while digit 6
        // throws.
        if (result > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) throw boost::bad_lexical_cast();
        result = result * 10 + digit;
    }
    return result;
}

}  // namespace

// 17 significant digits for a double and 9 for a float are enough to read the same finite value
// back.
std::string doubleToText(double value) { return numberText(value, 17); }
std::string floatToText(float value) { return numberText(value, 9); }

bool getMetadataDouble(const Metadata& metadata, const std::string& key, double& out) {
    const auto it = metadata.find(key);
    if (it == metadata.end()) return false;
    // A throw from the parse happens before the assignment, so out keeps its old value.
    out = parseReal<double>(it->second);
    return true;
}

bool getMetadataFloat(const Metadata& metadata, const std::string& key, float& out) {
    const auto it = metadata.find(key);
    if (it == metadata.end()) return false;
    out = parseReal<float>(it->second);
    return true;
}

bool getMetadataInt(const Metadata& metadata, const std::string& key, std::int32_t& out, std::int32_t fallback) {
    const auto it = metadata.find(key);
    if (it == metadata.end()) {
        // Unlike the other reads, a missing key still sets out here; the false result tells the
        // caller it is the fallback.
        out = fallback;
        return false;
    }
    bool negative = false;
    const std::uint64_t magnitude = parseMagnitude(it->second, negative);
    // The negative side reaches one further: "-2147483648" passes, "2147483648" throws.
    if (magnitude > (negative ? 2147483648ull : 2147483647ull)) throw boost::bad_lexical_cast();
    // Negated in 64 bits because the magnitude 2147483648 does not fit std::int32_t.
    out = negative ? std::int32_t(-std::int64_t(magnitude)) : std::int32_t(magnitude);
    return true;
}

bool getMetadataCount(const Metadata& metadata, const std::string& key, std::uint64_t& out) {
    const auto it = metadata.find(key);
    if (it == metadata.end()) return false;
    bool negative = false;
    const std::uint64_t magnitude = parseMagnitude(it->second, negative);
    // Unsigned subtraction wraps by definition, so "-1" gives 18446744073709551615.
    out = negative ? std::uint64_t(0) - magnitude : magnitude;
    return true;
}

bool getMetadataJsonInt(const Metadata& metadata, const std::string& key, std::int32_t& out) {
    const auto it = metadata.find(key);
    if (it == metadata.end()) return false;
    Json::Value parsed;
    const std::string& text = it->second;
    if (!detail::parseFrameJson(text.data(), text.data() + text.size(), parsed)) return false;
    // As the JSON library reads an int: true and false give 1 and 0, null 0,
    // a number in range its integer part; text, arrays and objects refuse.
    try {
        out = parsed.asInt();
    } catch (const std::exception&) {
        // asInt() threw before the assignment, so out is unchanged, as on the other false paths.
        return false;
    }
    return true;
}

MapLayer::~MapLayer() = default;

void MapLayer::clear() {
    _metadata.clear();
    _name.clear();
    _usage.clear();
    _type.clear();
}

void MapLayer::setName(const std::string& name) {
    _metadata["name"] = name;
    _name = name;
}

void MapLayer::setUsage(const std::string& usage) {
    _metadata["usage"] = usage;
    _usage = usage;
}

void MapLayer::setType(const std::string& type) {
    _metadata["type"] = type;
    _type = type;
}

void GridMapLayer::clear() {
    _origin = {};
    _width = _height = 0;
    // Geometry goes back to zero because the entries it mirrors are removed by the base clear
    // below.
    _resolutionX = _resolutionY = 0;
    _cells.clear();
    MapLayer::clear();
}

// Only x and y become entries; the member keeps the whole Location.
void GridMapLayer::setOrigin(const Location& origin) {
    _metadata["origin_x"] = doubleToText(origin.x);
    _metadata["origin_y"] = doubleToText(origin.y);
    _origin = origin;
}

// Does not resize _cells; filling them to match is left to the caller.
void GridMapLayer::setDimension(std::int32_t width, std::int32_t height) {
    _metadata["dimension_width"] = std::to_string(width);
    _metadata["dimension_height"] = std::to_string(height);
    _width = width;
    _height = height;
}

void GridMapLayer::setResolution(float x, float y) {
    // The text shows the stored float, not the typed decimal: 0.05f becomes "0.0500000007".
    _metadata["resolution_x"] = floatToText(x);
    _metadata["resolution_y"] = floatToText(y);
    _resolutionX = x;
    _resolutionY = y;
}

void LineMapLayer::clear() {
    _lines.clear();
    MapLayer::clear();
}

void PoseMapLayer::clear() {
    _poses.clear();
    MapLayer::clear();
}

void PointsMapLayer::clear() {
    _points.clear();
    MapLayer::clear();
}

void ImageFeaturesMapLayer::clear() {
    _observations.clear();
    // Removes the "feature_type" entry while _featureType stays, so setFeatureType() is needed to
    // have the entry again.
    MapLayer::clear();
}

void ImageFeaturesMapLayer::setFeatureType(std::int32_t type) {
    _metadata["feature_type"] = std::to_string(type);
    _featureType = type;
}

// As setId("") followed by "version" = "1", on a layer that holds nothing yet.
RectangleAreaMapLayer::RectangleAreaMapLayer() {
    _metadata.emplace("id", std::string());
    _metadata.emplace("version", "1");
}

void RectangleAreaMapLayer::clear() {
    _areas.clear();
    MapLayer::clear();
}

void RectangleAreaMapLayer::setId(const std::string& id) {
    _metadata["id"] = id;
    _id = id;
}

void PolygonAreaMapLayer::clear() {
    _areas.clear();
    MapLayer::clear();
}

void UnknownMapLayer::clear() {
    _body.clear();
    MapLayer::clear();
}

}  // namespace norg::robot_platforms::objects
