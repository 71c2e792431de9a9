#pragma once

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace norg::robot_platforms::detail {

// Every frame of the device command protocol, in both directions, ends with
// CR LF CR LF.
inline constexpr char kFrameTerminator[] = "\r\n\r\n";
inline constexpr std::size_t kFrameTerminatorSize = 4;

// The compact JSON text of one request: {"args":..,"command":..,"request_id":..}
// followed by one line feed (members in key order, null arguments kept).
std::string requestJsonText(std::uint32_t requestId, const std::string& command, const Json::Value& args);

// The bytes of one request on the wire: requestJsonText, then CR LF CR LF.
std::vector<std::uint8_t> encodeRequestFrame(std::uint32_t requestId, const std::string& command, const Json::Value& args);

// Compact JSON text of any value: no blanks, no line feed.
std::string compactJsonText(const Json::Value& value);

// Parses one frame's JSON text, with comments ignored and a nesting limit so
// that a hostile peer cannot exhaust the stack. False with `errors` filled when
// the text is not JSON.
bool parseFrameJson(const char* begin, const char* end, Json::Value& value, std::string* errors = nullptr);

// Reassembles frames from a byte stream that arrives in arbitrary pieces.
// Scanning for the terminator resumes where the previous pass stopped, so a
// large frame arriving in many pieces is scanned once in total.
class FrameBuffer {
public:
    void append(const void* data, std::size_t size);

    // Calls onFrame(offset, length) for every complete frame in arrival order
    // (offset into data(); the terminator is not part of the frame, a frame
    // may be empty), then drops the consumed bytes. onFrame must not throw.
    template <class OnFrame>
    void extractFrames(OnFrame&& onFrame)
    {
        std::size_t start = 0;
        std::size_t match;
        while ((match = findTerminator(start)) != npos) {
            onFrame(start, match - start);
            start = match + kFrameTerminatorSize;
        }
        consume(start);
    }

    const std::uint8_t* data() const { return _bytes.data(); }
    // Bytes held that do not form a complete frame yet (after extractFrames).
    std::size_t size() const { return _bytes.size(); }
    void clear();

private:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    std::size_t findTerminator(std::size_t start);
    void consume(std::size_t count);

    std::vector<std::uint8_t> _bytes;
    std::size_t _scanned = 0; // every terminator that starts before this offset has been found
};

} // namespace norg::robot_platforms::detail
