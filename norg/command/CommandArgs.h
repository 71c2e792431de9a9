#pragma once

// The "args" forms of the device commands: a closed set of generic builders
// from which every command row is made. A value form turns one parameter into
// one JSON value; an args form turns all of a command's parameters into the
// request's "args". Irregular commands get a named builder of their own, a
// struct with the same static build().

#include "norg/codec/JsonConventions.h"

#include <json/value.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace norg::robot_platforms::detail::command {

// A member name as a template argument.
template <std::size_t N>
struct Key {
    char text[N]{};
    constexpr Key(const char (&s)[N]) { std::copy_n(s, N, text); }
};

// ---- value forms -------------------------------------------------------

// Signed 32-bit integer, also for enumerations that travel as numbers.
struct Int {
    template <class T>
    static Json::Value toJson(const T& v) { return Json::Value(Json::Int(static_cast<std::int32_t>(v))); }
};

// Unsigned 32-bit integer: ids from 2^31 up stay positive.
struct UInt {
    template <class T>
    static Json::Value toJson(const T& v) { return Json::Value(Json::UInt(static_cast<std::uint32_t>(v))); }
};

// JSON real; a float is widened to double.
struct Real {
    template <class T>
    static Json::Value toJson(const T& v) { return Json::Value(static_cast<double>(v)); }
};

struct Bool {
    static Json::Value toJson(bool v) { return Json::Value(v); }
};

struct String {
    static Json::Value toJson(const std::string& v) { return Json::Value(v); }
};

// A JSON value passed through unchanged.
struct JsonCopy {
    static Json::Value toJson(const Json::Value& v) { return v; }
};

// One record encoder of the codecs.
template <auto Encode>
struct Encoder {
    template <class T>
    static Json::Value toJson(const T& v) { return Encode(v); }
};

// An enumeration sent as one of its fixed texts; a value without a text
// throws std::invalid_argument("value") before anything is sent.
template <const system::serialization::json::EnumText& Table>
struct EnumText {
    template <class T>
    static Json::Value toJson(const T& v)
    {
        return system::serialization::json::enumToJson(Table, static_cast<std::int32_t>(v));
    }
};

// ---- args forms --------------------------------------------------------

// No parameters: "args" is JSON null, never an empty object.
struct Null {
    static Json::Value build() { return Json::Value(); }
};

// One parameter that is the whole "args".
template <class Form>
struct Whole {
    template <class T>
    static Json::Value build(const T& v) { return Form::toJson(v); }
};

// One member of an Object: its key and the form of its parameter.
template <Key K, class Form>
struct Member {
    static constexpr bool kTakesParameter = true;
    template <class T>
    static void write(Json::Value& object, const T& v) { object[K.text] = Form::toJson(v); }
};

// A member whose text is fixed by the command; it takes no parameter.
template <Key K, Key Text>
struct Fixed {
    static constexpr bool kTakesParameter = false;
    static void write(Json::Value& object) { object[K.text] = Text.text; }
};

namespace args_detail {
template <class... Members>
struct Writer {
    static void write(Json::Value&) {}
};
template <class M, class... Rest>
struct Writer<M, Rest...> {
    template <class... T>
    static void write(Json::Value& object, const T&... v)
    {
        if constexpr (M::kTakesParameter) {
            writeFirst(object, v...);
        } else {
            M::write(object);
            Writer<Rest...>::write(object, v...);
        }
    }
    template <class T0, class... T>
    static void writeFirst(Json::Value& object, const T0& first, const T&... v)
    {
        M::write(object, first);
        Writer<Rest...>::write(object, v...);
    }
};
} // namespace args_detail

// One member per parameter, in parameter order, plus any fixed members.
template <class... Members>
struct Object {
    template <class... T>
    static Json::Value build(const T&... v)
    {
        static_assert(sizeof...(T) == (0 + ... + int(Members::kTakesParameter)), "one member per parameter");
        Json::Value object(Json::objectValue);
        args_detail::Writer<Members...>::write(object, v...);
        return object;
    }
};

} // namespace norg::robot_platforms::detail::command
