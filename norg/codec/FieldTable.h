#pragma once

// Declarative JSON codecs: a record's codec is one table of rows
// (JSON key, member, conversion), and two generic routines write or read a
// whole record from its table. Reading follows the device protocol's rules:
// a missing member reads as null (0, false, ""), the JSON library refuses
// impossible conversions with its own exception, and a record is returned
// only when every row was read, so a failure never yields a partial record.
//
// Error channel: exceptions derived from std::exception (std::invalid_argument,
// boost::bad_lexical_cast, Json::LogicError).

#include "norg/codec/JsonConventions.h"

#include <boost/optional.hpp>
#include <json/value.h>

#include <cstdint>
#include <span>
#include <stdexcept>
#include <type_traits>

namespace norg::system::serialization::json {
namespace detail {

template <class M>
struct MemberOf;
template <class C, class T>
struct MemberOf<T C::*> {
    using Record = C;
    using Type = T;
};

template <class Rec>
struct Field {
    const char* key;
    void (*write)(const Rec& record, const char* key, Json::Value& out);
    void (*read)(const Json::Value& in, const char* key, Rec& record);
};

// A row: Conv turns the member into JSON (encode) and back (decode).
template <class Conv, auto Member>
constexpr Field<typename MemberOf<decltype(Member)>::Record> field(const char* key)
{
    using Rec = typename MemberOf<decltype(Member)>::Record;
    return {key,
        [](const Rec& r, const char* k, Json::Value& out) { Conv::write(r.*Member, k, out); },
        [](const Json::Value& in, const char* k, Rec& r) { Conv::read(in, k, r.*Member); }};
}

// Plain conversions: one value, written always, read from the member (null
// when missing).
template <class Derived>
struct Plain {
    template <class T>
    static void write(const T& v, const char* key, Json::Value& out)
    {
        out[key] = Derived::encode(v);
    }
    template <class T>
    static void read(const Json::Value& in, const char* key, T& v)
    {
        Derived::decode(in[key], v);
    }
};

struct Int : Plain<Int> {
    template <class T>
    static Json::Value encode(const T& v) { return Json::Int(static_cast<Json::Int>(v)); }
    template <class T>
    static void decode(const Json::Value& j, T& v) { v = static_cast<T>(j.asInt()); }
};
struct UInt : Plain<UInt> {
    template <class T>
    static Json::Value encode(const T& v) { return Json::UInt(static_cast<Json::UInt>(v)); }
    template <class T>
    static void decode(const Json::Value& j, T& v) { v = static_cast<T>(j.asUInt()); }
};
struct Real : Plain<Real> {
    template <class T>
    static Json::Value encode(const T& v) { return static_cast<double>(v); }
    template <class T>
    static void decode(const Json::Value& j, T& v) { v = static_cast<T>(j.asDouble()); }
};
using RealF32 = Real; // float members: widened on write, narrowed on read
struct Bool : Plain<Bool> {
    static Json::Value encode(bool v) { return v; }
    static void decode(const Json::Value& j, bool& v) { v = j.asBool(); }
};
struct String : Plain<String> {
    static Json::Value encode(const std::string& v) { return v; }
    static void decode(const Json::Value& j, std::string& v) { v = j.asString(); }
};
struct U64Text : Plain<U64Text> {
    static Json::Value encode(std::uint64_t v) { return uint64ToJson(v); }
    static void decode(const Json::Value& j, std::uint64_t& v) { v = uint64FromJson(j); }
};
struct I64Text : Plain<I64Text> {
    static Json::Value encode(std::int64_t v) { return int64ToJson(v); }
    static void decode(const Json::Value& j, std::int64_t& v) { v = static_cast<std::int64_t>(uint64FromJson(j)); }
};
template <const EnumText& Table>
struct EnumAs : Plain<EnumAs<Table>> {
    template <class T>
    static Json::Value encode(const T& v) { return enumToJson(Table, static_cast<std::int32_t>(v)); }
    template <class T>
    static void decode(const Json::Value& j, T& v) { v = static_cast<T>(enumFromJson(Table, j)); }
};
// A member with a codec of its own; nullptr for a direction that has none.
template <auto Encode, auto Decode = nullptr>
struct Nested : Plain<Nested<Encode, Decode>> {
    template <class T>
    static Json::Value encode(const T& v)
    {
        if constexpr (std::is_same_v<decltype(Encode), std::nullptr_t>)
            throw std::logic_error("no encoder");
        else
            return Encode(v);
    }
    template <class T>
    static void decode(const Json::Value& j, T& v)
    {
        if constexpr (std::is_same_v<decltype(Decode), std::nullptr_t>)
            throw std::logic_error("no decoder");
        else
            v = Decode(j);
    }
};
// An optional member: written only when set, read only when present.
template <class Conv>
struct Optional {
    template <class T>
    static void write(const boost::optional<T>& v, const char* key, Json::Value& out)
    {
        if (v)
            out[key] = Conv::encode(*v);
    }
    template <class T>
    static void read(const Json::Value& in, const char* key, boost::optional<T>& v)
    {
        if (!in.isMember(key)) {
            v.reset();
            return;
        }
        T value{};
        Conv::decode(in[key], value);
        v = value;
    }
};
// Written only; a reply never carries it back.
template <class Conv>
struct WriteOnly {
    template <class T>
    static void write(const T& v, const char* key, Json::Value& out) { Conv::write(v, key, out); }
    template <class T>
    static void read(const Json::Value&, const char*, T&) {}
};

} // namespace detail

// The generic routines over a table.
template <class Rec>
Json::Value writeFields(const Rec& record, std::span<const detail::Field<Rec>> table)
{
    Json::Value out(Json::objectValue);
    for (const auto& f : table)
        f.write(record, f.key, out);
    return out;
}

// Reads every row into `record` (whose other members keep their values).
template <class Rec>
void readFieldsInto(const Json::Value& in, std::span<const detail::Field<Rec>> table, Rec& record)
{
    for (const auto& f : table)
        f.read(in, f.key, record);
}

template <class Rec>
Rec readFields(const Json::Value& in, std::span<const detail::Field<Rec>> table)
{
    Rec record{};
    readFieldsInto(in, table, record);
    return record;
}

} // namespace norg::system::serialization::json

namespace norg::system::serialization::json::detail {

// A 64-bit unsigned member the device may send as a number or as decimal
// text: numbers up to 2^64-1 (reals truncated, bools 0/1), text by the
// 64-bit text rule.
struct U64Wide : Plain<U64Wide> {
    static Json::Value encode(std::uint64_t v) { return Json::UInt64(v); }
    static void decode(const Json::Value& j, std::uint64_t& v) { v = j.isString() ? uint64FromJson(j) : j.asUInt64(); }
};

} // namespace norg::system::serialization::json::detail
