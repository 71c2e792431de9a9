/*
 * Checks the wire format of requests and replies: a request encoded to bytes, a received stream
 * cut at its CR LF CR LF terminators, the JSON between them parsed, and a response read from that
 * JSON. No socket is involved, as strings stand in for the stream. The FrameBuffer tests call
 * append and then extractFrames for a piece, so what one piece leaves in the buffer is what the
 * next one continues.
 */
#include "norg/transport/TarnwellFrame.h"
#include "norg/codec/TarnwellTcpResponseJson.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace norg::robot_platforms::detail;
using norg::system::serialization::json::tcpResponseFromJson;

namespace {

std::string asText(const std::vector<std::uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

Json::Value parse(const std::string& text)
{
    Json::Value value;
    // EXPECT, because ASSERT needs a function that returns void; after a failed parse the test
    // goes on with whatever value holds.
    EXPECT_TRUE(parseFrameJson(text.data(), text.data() + text.size(), value)) << text;
    return value;
}

// Feeds `pieces` one by one and returns every frame seen, in order.
std::vector<std::string> framesOf(const std::vector<std::string>& pieces, FrameBuffer& buffer)
{
    std::vector<std::string> frames;
    for (const std::string& piece : pieces) {
        buffer.append(piece.data(), piece.size());
        // The frame is copied inside the callback, so nothing here relies on the buffer's bytes
        // after a later append.
        buffer.extractFrames([&](std::size_t offset, std::size_t length) {
            frames.emplace_back(reinterpret_cast<const char*>(buffer.data()) + offset, length);
        });
    }
    return frames;
}

} // namespace

TEST(TarnwellFrame, RequestFrameIsCompactJsonInKeyOrderThenLineFeedAndTerminator)
{
    Json::Value args(Json::objectValue);
    args["value"] = true;
    args["kind"] = 2;
    // Keys come out sorted, so kind precedes value although value was set first.
    EXPECT_EQ(asText(encodeRequestFrame(7, "setupdate", args)),
        "{\"args\":{\"kind\":2,\"value\":true},\"command\":\"setupdate\",\"request_id\":7}\n\r\n\r\n");
}

TEST(TarnwellFrame, RequestWithoutArgumentsKeepsNullAndWritesIdUnsigned)
{
    // 4294967295 is 2^32 - 1; written as a signed 32-bit number it would appear as -1.
    const std::string frame = asText(encodeRequestFrame(4294967295u, "getpose", Json::Value()));
    EXPECT_EQ(frame, "{\"args\":null,\"command\":\"getpose\",\"request_id\":4294967295}\n\r\n\r\n");
    EXPECT_EQ(frame.substr(frame.size() - 5), "\n\r\n\r\n");
}

TEST(TarnwellFrame, CommandTextIsEscaped)
{
    // A command text can never break out of its JSON string.
    const std::string frame = asText(encodeRequestFrame(1, "a\"b\r\n\r\n", Json::Value()));
    // The first terminator found must be the last four bytes, so the one inside the command did
    // not reach the frame raw.
    EXPECT_EQ(frame.find("\r\n\r\n"), frame.size() - 4);
    EXPECT_EQ(parse(frame.substr(0, frame.size() - 4))["command"].asString(), "a\"b\r\n\r\n");
}

TEST(FrameBuffer, SplitsGluesAndKeepsPartialFrames)
{
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::vector<std::string> frames;
        std::size_t leftOver;
    };
    // Terminators do not overlap. In the last case x is ended by the first CR LF CR LF, and the CR
    // LF after it is half a terminator, so 2 bytes wait for more input.
    const std::vector<Case> cases = {
        {"one frame", {"{a}\r\n\r\n"}, {"{a}"}, 0},
        {"two glued", {"{a}\r\n\r\n{b}\r\n\r\n"}, {"{a}", "{b}"}, 0},
        {"terminator split", {"{a}\r", "\n\r", "\n"}, {"{a}"}, 0},
        {"frame and a tail", {"{a}\r\n\r\n{b"}, {"{a}"}, 2},
        {"fewer than four bytes", {"\r\n\r"}, {}, 3},
        {"two terminators in a row", {"\r\n\r\n\r\n\r\n"}, {"", ""}, 0},
        {"CR LF CR LF CR LF", {"x\r\n\r\n\r\n"}, {"x"}, 2},
    };
    for (const Case& c : cases) {
        FrameBuffer buffer;
        EXPECT_EQ(framesOf(c.pieces, buffer), c.frames) << c.name;
        EXPECT_EQ(buffer.size(), c.leftOver) << c.name;
    }
}

TEST(FrameBuffer, ByteByByteDeliveryYieldsEachFrameOnce)
{
    // The lone CR LF inside the second frame must not end it; the CR LF at the very end is the 2
    // bytes left over.
    const std::string stream = "{\"request_id\":1}\r\n\r\n{\"r\":\"\r\n\"}\r\n\r\n\r\n";
    std::vector<std::string> pieces;
    for (char c : stream)
        pieces.emplace_back(1, c);
    FrameBuffer buffer;
    EXPECT_EQ(framesOf(pieces, buffer), (std::vector<std::string>{"{\"request_id\":1}", "{\"r\":\"\r\n\"}"}));
    EXPECT_EQ(buffer.size(), 2u);
}

TEST(FrameBuffer, LargeFrameInManyPiecesArrivesWhole)
{
    // 3u << 20 is 3145728 bytes, exactly 48 pieces of 65536, so the fixed append size stays inside
    // body.
    const std::string body(3u << 20, 'x');
    FrameBuffer buffer;
    std::vector<std::string> frames;
    for (std::size_t offset = 0; offset < body.size(); offset += 65536) {
        buffer.append(body.data() + offset, 65536);
        buffer.extractFrames([&](std::size_t, std::size_t) { frames.emplace_back("early"); });
    }
    ASSERT_TRUE(frames.empty());
    EXPECT_EQ(framesOf({"\r\n\r\n"}, buffer), std::vector<std::string>{body});
    EXPECT_EQ(buffer.size(), 0u);
}

TEST(FrameJson, NestingBeyondTheLimitIsRejectedNotCrashing)
{
    // The brackets balance, so depth is the one reason to reject this text.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    Json::Value value;
    std::string errors;
    EXPECT_FALSE(parseFrameJson(deep.data(), deep.data() + deep.size(), value, &errors));
    const std::string fine = std::string(50, '[') + std::string(50, ']');
    EXPECT_TRUE(parseFrameJson(fine.data(), fine.data() + fine.size(), value));
}

TEST(TcpResponseFromJson, ReadsIdAndResultOrGivesNothing)
{
    auto response = tcpResponseFromJson(parse("{\"request_id\":3,\"result\":{},\"extra\":1}"));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->request_id, 3u);
    EXPECT_TRUE(response->result.isObject());

    // A missing or null member gives an empty result, while a member of the wrong kind throws, as
    // the next loop shows.
    for (const char* text : {"{\"request_id\":3,\"result\":null}", "{\"request_id\":null,\"result\":1}",
             "{\"result\":1}", "{\"request_id\":3}", "{}", "null"}) {
        EXPECT_FALSE(tcpResponseFromJson(parse(text))) << text;
    }
    // -1 and 4294967296 lie just outside the unsigned 32-bit range, and the string "7" is not
    // converted to a number.
    for (const char* text : {"[1,2]", "{\"request_id\":-1,\"result\":1}", "{\"request_id\":\"7\",\"result\":1}",
             "{\"request_id\":4294967296,\"result\":1}", "5"}) {
        EXPECT_ANY_THROW(tcpResponseFromJson(parse(text))) << text;
    }
}
