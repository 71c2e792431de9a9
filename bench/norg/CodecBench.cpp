// Byte blobs of the device JSON protocol (whole map layers in one call):
// RLE packing + base64 against base64 alone on the same bytes, both ways.
// Map layers and line lists as the map commands carry them, each against
// the plain JSON work on the same data measured in the same run.

#include "norg/codec/ArtifactJson.h"
#include "norg/codec/JsonConventions.h"
#include "norg/codec/MapJson.h"
#include "norg/transport/TarnwellFrame.h"
#include "norg/core/util/Base64.h"

#include <json/reader.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <cstdio>
#include <random>
#include <vector>

using namespace norg::system;
using Clock = std::chrono::steady_clock;

namespace {

// An occupancy-grid-like layer: long runs of free, unknown and occupied
// cells with scattered noise, and some escape bytes.
std::vector<std::uint8_t> mapLayer(std::size_t size)
{
    // The fixed seed gives the same layer on every run, so figures from different runs are taken
    // on the same bytes.
    std::mt19937 rng(5);
    std::vector<std::uint8_t> cells(size);
    const std::uint8_t values[] = {0, 100, 255, 0x81, 0x7F};
    std::size_t i = 0;
    while (i < size) {
        // Runs are 1 to 600 cells long, and the inner loop also stops at size, so the last run is
        // cut short rather than written past the end.
        const std::size_t run = 1 + rng() % 600;
        const std::uint8_t v = values[rng() % 5];
        // About one cell in 50 gets a random byte instead of the run's value, so a run of 600 is
        // broken up around 12 times and the packer never sees only ideal input.
        for (std::size_t k = 0; k < run && i < size; ++k, ++i)
            cells[i] = (rng() % 50 == 0) ? std::uint8_t(rng()) : v;
    }
    return cells;
}

// Average rate over eight rounds in decimal megabytes, unlike bestMs, which keeps the fastest
// round. For 16777216 bytes and 0.1 s in total this gives 16777216 * 8 / 0.1 / 1e6, about 1342
// MB/s.
template <class Work>
double megabytesPerSecond(std::size_t bytes, Work&& work)
{
    const int rounds = 8;
    const auto start = Clock::now();
    for (int r = 0; r < rounds; ++r)
        work();
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    return double(bytes) * rounds / s / 1e6;
}

// The best of a few rounds, in milliseconds: the figure least disturbed by
// other work on a shared machine.
template <class Work>
double bestMs(Work&& work)
{
    double best = 1e300;
    for (int r = 0; r < 5; ++r) {
        const auto start = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return best;
}

// A reply frame around a result.
std::string replyText(const Json::Value& result)
{
    // The result is nested under "result", which is why the decoding lambdas below index the
    // parsed reply with that key before converting it.
    Json::Value reply(Json::objectValue);
    reply["command"] = "getmapdata";
    reply["request_id"] = 7;
    reply["result"] = result;
    return norg::robot_platforms::detail::compactJsonText(reply);
}

Json::Value plainParse(const std::string& text)
{
    // The reader is static, so it is built on the first call only and later calls time the parse
    // alone.
    static const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    Json::Value value;
    std::string errors;
    reader->parse(text.data(), text.data() + text.size(), &value, &errors);
    return value;
}

// Parses with parseFrameJson, the frame parser from the transport header, so the map and line
// figures include its cost and not that of the plain reader above.
Json::Value boundedParse(const std::string& text)
{
    Json::Value value;
    norg::robot_platforms::detail::parseFrameJson(text.data(), text.data() + text.size(), value);
    return value;
}

// Whole 4096 x 4096 map layers and a 200000-line list.
int mapFigures()
{
    namespace flp = norg::features::location_provider;
    namespace json = serialization::json;
    constexpr int kSide = 4096;
    // One factor is widened to size_t before the multiplication; the layer has 4096 * 4096 =
    // 16777216 cells, one byte each.
    std::vector<std::uint8_t> cells = mapLayer(std::size_t(kSide) * kSide);
    flp::BitmapMap map(flp::makeBitmapMapImpl());
    // 4096 cells of 0.05 m span 204.8 m, so an origin of -102.4 on both axes centres the map on
    // zero.
    map.setMapData(-102.4f, -102.4f, kSide, kSide, 0.05f, cells, 1234);
    norg::robot_platforms::detail::objects::MapPackage package(map, flp::MapType::Bitmap, flp::MapKind::ExploreMap, false);

    const std::string reply = replyText(json::mapToJson(map));
    Json::Value plainResult = json::mapToJson(map);
    // Only map_data is replaced, by base64 of the unpacked cells. Every other field stays equal,
    // so the two replies differ just in how the layer is carried.
    plainResult["map_data"] = util::base64Encode(cells.data(), cells.size());
    const std::string plainReply = replyText(plainResult);
    // Each timed lambda adds a result size to sink and the total is printed, so the compiler
    // cannot drop the work as unused.
    std::size_t sink = 0;

    // Times the whole way from reply text to cells: the parse, the conversion to a map and the
    // access to its data.
    const double decode = bestMs([&] {
        sink += json::mapFromJson(boundedParse(reply)["result"]).getImpl()->getMapData().size();
    });
    // The peer parses the uncompressed reply and copies the string out, without decoding its
    // base64. The target therefore asks unpacking to cost no more than handling the longer text.
    const double decodePeer = bestMs([&] { sink += plainParse(plainReply)["result"]["map_data"].asString().size(); });
    // Compares every cell outside the timing. A wrong round trip makes the program exit with 1
    // before any map figure is printed.
    if (json::mapFromJson(boundedParse(reply)["result"]).getImpl()->getMapData() != cells)
        return 1;

    const double encode = bestMs([&] {
        sink += norg::robot_platforms::detail::compactJsonText(json::mapPackageToJson(package)).size();
    });
    // The peer encodes the same cells to base64 and serialises that single string, with no packing
    // and no other map fields.
    const double encodePeer = bestMs([&] {
        sink += norg::robot_platforms::detail::compactJsonText(Json::Value(util::base64Encode(cells.data(), cells.size()))).size();
    });

    std::mt19937 rng(9);
    std::uniform_real_distribution<float> coordinate(-50.0f, 50.0f);
    std::vector<norg::core::Line> lines(200000);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        lines[i].start = Eigen::Vector2f(coordinate(rng), coordinate(rng));
        lines[i].end = Eigen::Vector2f(coordinate(rng), coordinate(rng));
        lines[i].id = std::uint32_t(i);
    }
    // linesFromJson gets the object that holds "lines", not the array itself, so the wrapper built
    // here has to match what it reads.
    Json::Value linesResult(Json::objectValue);
    linesResult["lines"] = json::linesToJson(lines);
    const std::string linesReply = replyText(linesResult);
    // Parsed once outside the timing, so linesDecode covers only the conversion from Json::Value
    // to lines. The parse is timed separately and serves as its target.
    const Json::Value parsedLines = boundedParse(linesReply);
    const double linesParse = bestMs([&] { sink += boundedParse(linesReply).size(); });
    const double linesDecode = bestMs([&] { sink += json::linesFromJson(parsedLines["result"]).size(); });
    if (json::linesFromJson(parsedLines["result"]).size() != lines.size())
        return 1;

    std::printf("map: %d x %d layer, reply %zu bytes (uncompressed base64 reply %zu); lines reply %zu bytes; sink %zu\n",
        kSide, kSide, reply.size(), plainReply.size(), linesReply.size(), sink);
    // The targets in these three lines are times measured in this same run, so they move with the
    // speed of the machine.
    std::printf("BENCH codec_bitmap_map_decode %.1f ms target <= %.1f\n", decode, decodePeer);
    std::printf("BENCH codec_bitmap_map_encode %.1f ms target <= %.1f\n", encode, encodePeer);
    std::printf("BENCH codec_lines_decode %.1f ms target <= %.1f\n", linesDecode, linesParse);
    return 0;
}

} // namespace

int main()
{
    // 16u << 20 is 16777216 bytes, the same size as the 4096 x 4096 layer in mapFigures.
    const std::vector<std::uint8_t> layer = mapLayer(16u << 20);
    const Json::Value text = serialization::json::encodeRleBase64(layer);
    const std::string plain = util::base64Encode(layer.data(), layer.size());
    std::size_t sink = 0;

    const double pack = megabytesPerSecond(layer.size(), [&] { sink += serialization::json::encodeRleBase64(layer).asString().size(); });
    const double base64Out = megabytesPerSecond(layer.size(), [&] { sink += util::base64Encode(layer.data(), layer.size()).size(); });
    const double unpack = megabytesPerSecond(layer.size(), [&] { sink += serialization::json::decodeRleBase64(text).size(); });
    std::vector<std::uint8_t> decoded;
    const double base64In = megabytesPerSecond(layer.size(), [&] {
        util::base64Decode(plain.data(), plain.size(), decoded);
        sink += decoded.size();
    });
    // Checked after the timing, on the full layer: a fast codec that loses or changes a byte must
    // not get a figure.
    if (serialization::json::decodeRleBase64(text) != layer)
        return 1;

    std::printf("blob: 16 MiB layer packs to %zu base64 characters (plain base64: %zu); sink %zu\n",
        text.asString().size(), plain.size(), sink);
    // Packing comes on top of the base64 work, so a third of the plain base64 rate is accepted:
    // with 1500 MB/s for base64 alone the target is 500 MB/s.
    std::printf("BENCH blob_encode_16MiB %.0f MB/s target >= %.0f\n", pack, base64Out / 3);
    std::printf("BENCH blob_decode_16MiB %.0f MB/s target >= %.0f\n", unpack, base64In / 3);
    // The exit status comes from the map figures, so a mismatch there fails the program even
    // though the blob figures are already printed.
    return mapFigures();
}
