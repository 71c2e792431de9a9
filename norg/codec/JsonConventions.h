#pragma once

// The rules every device JSON codec follows: 64-bit integers as decimal
// strings, enumerations as text, optional values with an "optional" member,
// byte blobs as one RLE block in base64, and lists as arrays.
//
// Error channel: exceptions derived from std::exception (std::invalid_argument
// "value", boost::bad_lexical_cast for 64-bit text, Json::LogicError for
// conversions the JSON library refuses).

#include <boost/optional.hpp>
#include <json/value.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace norg::system::serialization::json {

// 64-bit integers travel as decimal text.
Json::Value uint64ToJson(std::uint64_t value);
Json::Value int64ToJson(std::int64_t value);
// Null gives 0; anything but a string throws the JSON library's error. The
// text (up to its first NUL) is one optional sign and one or more digits that
// fit 64 bits, else boost::bad_lexical_cast. '-' negates modulo 2^64, so the
// same parser reads signed members.
std::uint64_t uint64FromJson(const Json::Value& value);

// Byte blobs: "" for no bytes, else the RLE block of the bytes in base64.
Json::Value encodeRleBase64(const std::vector<std::uint8_t>& bytes);
// The inverse. Throws std::invalid_argument("value") for a non-string, text
// that is not base64 or not an RLE block, a declared length the block cannot
// produce, and a block that ends short.
std::vector<std::uint8_t> decodeRleBase64(const Json::Value& value);

// Fixed-size records laid end to end as raw bytes (the device's packed
// little-endian forms), and back. bytesToRecords is false, leaving `out`
// untouched, when the byte count is not a whole number of records.
static_assert(std::endian::native == std::endian::little, "packed records are little-endian");
template <class T>
std::vector<std::uint8_t> recordsToBytes(const std::vector<T>& records)
{
    std::vector<std::uint8_t> bytes(records.size() * sizeof(T));
    if (!bytes.empty())
        std::memcpy(bytes.data(), records.data(), bytes.size());
    return bytes;
}
template <class T>
bool bytesToRecords(const std::vector<std::uint8_t>& bytes, std::vector<T>& out)
{
    if (bytes.size() % sizeof(T) != 0)
        return false;
    std::vector<T> records(bytes.size() / sizeof(T));
    if (!bytes.empty())
        std::memcpy(records.data(), bytes.data(), bytes.size());
    out = std::move(records);
    return true;
}

// Enumerations as text. Each enumeration has one table of (value, text)
// rows; encoding takes the first row of a value, decoding any row of a text
// (so a table may list extra spellings a decoder accepts). What happens to a
// value or text outside the table is the table's policy.
struct EnumName {
    std::int32_t value;
    const char* text;
};
enum class UnknownPolicy { Throw, Fallback };
struct EnumText {
    std::span<const EnumName> names;
    UnknownPolicy onUnknownValue; // encoding
    const char* fallbackText;
    UnknownPolicy onUnknownText; // decoding; a non-string counts as unknown
    std::int32_t fallbackValue;
};
Json::Value enumToJson(const EnumText& table, std::int32_t value);
std::int32_t enumFromJson(const EnumText& table, const Json::Value& value);

// Whole optional values: the value's JSON plus "optional": true (unless it is
// an array), or {"optional": false} when empty.
Json::Value markOptional(Json::Value value, bool present);
template <class T, class Encode>
Json::Value optionalToJson(const boost::optional<T>& value, Encode&& encode)
{
    return value ? markOptional(encode(*value), true) : markOptional(Json::nullValue, false);
}
// Empty only for an object whose "optional" member reads false, and for null
// (a device without the value answers null); otherwise T from the whole value.
bool optionalIsEmpty(const Json::Value& value);
template <class T, class Decode>
boost::optional<T> optionalFromJson(const Json::Value& value, Decode&& decode)
{
    if (optionalIsEmpty(value))
        return boost::none;
    return boost::optional<T>(decode(value));
}

// Lists: an array of the element encoder's values; [] when empty, never null.
template <class Range, class Encode>
Json::Value arrayToJson(const Range& items, Encode&& encode)
{
    Json::Value out(Json::arrayValue);
    for (const auto& item : items)
        out.append(encode(item));
    return out;
}
// The list rule of replies: walk indices below size(); null and scalars give
// no elements, an object with members throws at its first element. The list
// is returned only when every element decoded.
template <class T, class Decode>
std::vector<T> listFromJson(const Json::Value& value, Decode&& decode)
{
    std::vector<T> out;
    for (Json::ArrayIndex i = 0; i < value.size(); ++i)
        out.push_back(decode(value[i]));
    return out;
}

} // namespace norg::system::serialization::json
