/*
 * Helpers for table-driven codec tests: parse turns literal JSON into a value, and compact or
 * thrownBy turns an outcome into one string a table row can hold.
 */
#pragma once

#include "norg/transport/TarnwellFrame.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <string>

namespace codec_test {

inline std::string compact(const Json::Value& v)
{
    return norg::robot_platforms::detail::compactJsonText(v);
}

inline Json::Value parse(const std::string& text)
{
    Json::Value v;
    // ADD_FAILURE marks the test failed but does not stop it, so the caller still gets v.
    if (!norg::robot_platforms::detail::parseFrameJson(text.data(), text.data() + text.size(), v))
        ADD_FAILURE() << "test JSON does not parse: " << text;
    return v;
}

// What a failing decode threw: "invalid_argument:<what>", "bad_lexical_cast",
// "json" (the JSON library's error) or "other:<what>"; "" when nothing.
template <class Decode>
std::string thrownBy(Decode&& decode)
{
    // std::exception is the base of the others, so its handler stays last.
    try {
        decode();
    } catch (const std::invalid_argument& e) {
        return std::string("invalid_argument:") + e.what();
    } catch (const std::bad_cast&) {
        return "bad_lexical_cast";
    } catch (const Json::Exception&) {
        return "json";
    } catch (const std::exception& e) {
        return std::string("other:") + e.what();
    }
    return "";
}

} // namespace codec_test
