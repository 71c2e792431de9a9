/*
 * Implements the value rules the record codecs build on: 64-bit integers as text, byte blobs as
 * RLE in base64, enumerations through a caller's table, and the "optional" marker. The functions
 * keep no state, and bad input leaves as an exception unless an enumeration table names a
 * fallback.
 */
#include "norg/codec/JsonConventions.h"

#include "norg/core/util/Base64.h"
#include "norg/core/util/Rle.h"

#include <boost/lexical_cast/bad_lexical_cast.hpp>

#include <cstring>
#include <stdexcept>

namespace norg::system::serialization::json {

Json::Value uint64ToJson(std::uint64_t value)
{
    return std::to_string(value);
}

// uint64FromJson reads the sign back modulo 2^64, so -1 travels as "-1", parses to 2^64-1 and
// becomes -1 again when cast to signed.
Json::Value int64ToJson(std::int64_t value)
{
    return std::to_string(value);
}

std::uint64_t uint64FromJson(const Json::Value& value)
{
    if (value.isNull())
        return 0;
    const char* text = value.asCString(); // throws for anything but a string
    const std::size_t length = std::strlen(text);
    std::size_t i = 0;
    bool negative = false;
    if (length > 0 && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        i = 1;
    }
    // Refuses "" and a lone sign, which would otherwise read as 0.
    if (i == length)
        throw boost::bad_lexical_cast();
    std::uint64_t result = 0;
    for (; i < length; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            throw boost::bad_lexical_cast();
        const std::uint64_t digit = std::uint64_t(c - '0');
        // Tested before multiplying, since unsigned overflow wraps silently. After
        // 1844674407370955161 a digit 5 still fits and gives 2^64-1, while a 6 lowers the limit to
        // 1844674407370955160 and throws.
        if (result > (UINT64_MAX - digit) / 10)
            throw boost::bad_lexical_cast();
        result = result * 10 + digit;
    }
    return negative ? std::uint64_t(0) - result : result;
}

Json::Value encodeRleBase64(const std::vector<std::uint8_t>& bytes)
{
    if (bytes.empty())
        return "";
    std::vector<std::uint8_t> block;
    system::util::rleEncode(bytes.data(), bytes.size(), block);
    return system::util::base64Encode(block.data(), block.size());
}

std::vector<std::uint8_t> decodeRleBase64(const Json::Value& value)
{
    if (!value.isString())
        throw std::invalid_argument("value");
    const char* begin = nullptr;
    const char* end = nullptr;
    value.getString(&begin, &end);
    // Mirrors encodeRleBase64, which writes no bytes as "" without an RLE block.
    if (begin == end)
        return {};
    std::vector<std::uint8_t> block;
    if (!system::util::base64Decode(begin, std::size_t(end - begin), block))
        throw std::invalid_argument("value");
    // The declared length is checked against what the body can produce
    // before anything is allocated.
    std::vector<std::uint8_t> bytes;
    if (!system::util::rleDecodeToVector(block.data(), block.size(), bytes))
        throw std::invalid_argument("value");
    return bytes;
}

Json::Value enumToJson(const EnumText& table, std::int32_t value)
{
    for (const EnumName& n : table.names)
        if (n.value == value)
            return n.text;
    if (table.onUnknownValue == UnknownPolicy::Throw)
        throw std::invalid_argument("value");
    return table.fallbackText;
}

std::int32_t enumFromJson(const EnumText& table, const Json::Value& value)
{
    // A number is not matched against the row values: 2 counts as unknown even if a row has the
    // value 2.
    if (value.isString()) {
        const std::string text = value.asString();
        for (const EnumName& n : table.names)
            if (text == n.text)
                return n.value;
    }
    if (table.onUnknownText == UnknownPolicy::Throw)
        throw std::invalid_argument("value");
    return table.fallbackValue;
}

Json::Value markOptional(Json::Value value, bool present)
{
    // An array cannot hold a named member, so it stays unmarked. A null value turns into an object
    // on this assignment, which is how an empty optional becomes {"optional": false}.
    if (!value.isArray())
        value["optional"] = present;
    return value;
}

bool optionalIsEmpty(const Json::Value& value)
{
    if (value.isNull())
        return true;
    // isObject must come first, because isMember throws on arrays and scalars. An object without
    // the marker counts as present.
    return value.isObject() && value.isMember("optional") && !value["optional"].asBool();
}

} // namespace norg::system::serialization::json
