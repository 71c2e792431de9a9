// Byte blobs of the device JSON protocol (whole map layers in one call):
// RLE packing + base64 against base64 alone on the same bytes, both ways.

#include "norg/codec/JsonConventions.h"
#include "norg/core/util/Base64.h"

#include <chrono>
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
    std::mt19937 rng(5);
    std::vector<std::uint8_t> cells(size);
    const std::uint8_t values[] = {0, 100, 255, 0x81, 0x7F};
    std::size_t i = 0;
    while (i < size) {
        const std::size_t run = 1 + rng() % 600;
        const std::uint8_t v = values[rng() % 5];
        for (std::size_t k = 0; k < run && i < size; ++k, ++i)
            cells[i] = (rng() % 50 == 0) ? std::uint8_t(rng()) : v;
    }
    return cells;
}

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

} // namespace

int main()
{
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
    if (serialization::json::decodeRleBase64(text) != layer)
        return 1;

    std::printf("blob: 16 MiB layer packs to %zu base64 characters (plain base64: %zu); sink %zu\n",
        text.asString().size(), plain.size(), sink);
    std::printf("BENCH blob_encode_16MiB %.0f MB/s target >= %.0f\n", pack, base64Out / 3);
    std::printf("BENCH blob_decode_16MiB %.0f MB/s target >= %.0f\n", unpack, base64In / 3);
    return 0;
}
