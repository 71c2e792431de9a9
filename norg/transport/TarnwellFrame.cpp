/*
 * Builds the compact JSON text and byte frames of requests, parses received JSON, and cuts a byte
 * stream back into frames. Writer and reader settings are each built once and shared, while each
 * parse makes its own reader. FrameBuffer pairs the held bytes with a scan offset: a search moves
 * the offset forward, and dropping bytes from the front shifts it back by the same amount.
 */
#include "norg/transport/TarnwellFrame.h"

#include <json/reader.h>
#include <json/writer.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

namespace norg::robot_platforms::detail {

namespace {

// Device replies nest a few levels; 256 leaves room while keeping recursion shallow.
constexpr int kJsonNestingLimit = 256;

// 4 MiB: consume frees the room of an emptied buffer whose capacity is above this.
constexpr std::size_t kKeptCapacity = 4u << 20;

const Json::StreamWriterBuilder& compactWriter()
{
    static const Json::StreamWriterBuilder builder = [] {
        Json::StreamWriterBuilder b;
        b["indentation"] = "";
        b["commentStyle"] = "None";
        return b;
    }();
    return builder;
}

const Json::CharReaderBuilder& frameReader()
{
    static const Json::CharReaderBuilder builder = [] {
        Json::CharReaderBuilder b;
        b["collectComments"] = false;
        b["stackLimit"] = kJsonNestingLimit;
        return b;
    }();
    return builder;
}

} // namespace

std::string requestJsonText(std::uint32_t requestId, const std::string& command, const Json::Value& args)
{
    Json::Value request(Json::objectValue);
    request["args"] = args;
    request["command"] = command;
    request["request_id"] = Json::UInt(requestId);
    std::string text = Json::writeString(compactWriter(), request);
    text += '\n';
    return text;
}

std::string compactJsonText(const Json::Value& value)
{
    return Json::writeString(compactWriter(), value);
}

std::vector<std::uint8_t> encodeRequestFrame(std::uint32_t requestId, const std::string& command, const Json::Value& args)
{
    const std::string text = requestJsonText(requestId, command, args);
    std::vector<std::uint8_t> frame(text.size() + kFrameTerminatorSize);
    std::memcpy(frame.data(), text.data(), text.size());
    std::memcpy(frame.data() + text.size(), kFrameTerminator, kFrameTerminatorSize);
    return frame;
}

bool parseFrameJson(const char* begin, const char* end, Json::Value& value, std::string* errors)
{
    // A reader keeps parse state, so each frame gets its own.
    std::unique_ptr<Json::CharReader> reader(frameReader().newCharReader());
    std::string problems;
    bool ok = false;
    try {
        // The reader returns false for malformed text but throws when nesting passes the limit;
        // the catch below turns both into false with a message.
        ok = reader->parse(begin, end, &value, &problems);
    } catch (const std::exception& e) {
        problems = e.what();
        ok = false;
    }
    if (!ok && errors)
        *errors = problems;
    return ok;
}

void FrameBuffer::append(const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    _bytes.insert(_bytes.end(), bytes, bytes + size);
}

void FrameBuffer::clear()
{
    _bytes.clear();
    _bytes.shrink_to_fit();
    _scanned = 0;
}

std::size_t FrameBuffer::findTerminator(std::size_t start)
{
    const std::size_t from = std::max(start, _scanned);
    if (_bytes.size() < kFrameTerminatorSize || from > _bytes.size() - kFrameTerminatorSize) {
        // Fewer than four bytes remain to search. With 10 bytes held and a start of 8 the offset
        // becomes 8, not 7, so it does not move back into a frame already found.
        _scanned = std::max(from, _bytes.size() >= 3 ? _bytes.size() - 3 : std::size_t{0});
        return npos;
    }
    const std::string_view view(reinterpret_cast<const char*>(_bytes.data()), _bytes.size());
    const std::size_t match = view.find(std::string_view(kFrameTerminator, kFrameTerminatorSize), from);
    if (match == std::string_view::npos) {
        // A terminator may still begin in the last three bytes once more arrive.
        _scanned = _bytes.size() - (kFrameTerminatorSize - 1);
        return npos;
    }
    _scanned = match + kFrameTerminatorSize;
    return match;
}

void FrameBuffer::consume(std::size_t count)
{
    // No complete frame was found, so the partial one stays put and the scan offset keeps its
    // progress.
    if (count == 0)
        return;
    if (count >= _bytes.size()) {
        _bytes.clear();
        _scanned = 0;
        // Give back the room a very large reply took; keep the usual working size.
        if (_bytes.capacity() > kKeptCapacity)
            _bytes.shrink_to_fit();
        return;
    }
    _bytes.erase(_bytes.begin(), _bytes.begin() + static_cast<std::ptrdiff_t>(count));
    // The offset counts from the buffer's front, so it moves with the bytes: 27 scanned and 20
    // dropped leaves 7. The zero floor keeps the unsigned subtraction from wrapping.
    _scanned = _scanned > count ? _scanned - count : 0;
}

} // namespace norg::robot_platforms::detail
