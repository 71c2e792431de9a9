/*
 * Checks the run-length block format and its base64 text form in both directions. Expected and
 * malformed blocks are put together by hand from head plus body bytes, while pack gives what
 * rleEncode really writes. The tests go from exact packed bytes, through the text form and round
 * trips, to blocks that must be refused or tolerated when read.
 */
#include "CodecTestSupport.h"

#include "norg/codec/JsonConventions.h"
#include "norg/core/util/Base64.h"
#include "norg/core/util/Rle.h"

#include <random>

using namespace norg::system::serialization::json;
using norg::system::util::base64Encode;
using norg::system::util::rleEncode;
using Bytes = std::vector<std::uint8_t>;
using codec_test::thrownBy;

namespace {

// Builds the nine bytes that open a block: three letters, the starting escape byte 0x81, the swap
// byte 0x7F, then the unpacked length with its lowest byte first. A length of 300 is 0x12C and
// gives 2C 01 00 00.
Bytes head(std::uint32_t n)
{
    return {'R', 'L', 'E', 0x81, 0x7F, std::uint8_t(n), std::uint8_t(n >> 8), std::uint8_t(n >> 16), std::uint8_t(n >> 24)};
}

Bytes pack(const Bytes& in)
{
    Bytes out;
    rleEncode(in.data(), in.size(), out);
    return out;
}

Bytes concat(const Bytes& a, const Bytes& b)
{
    Bytes out;
    out.reserve(a.size() + b.size());
    std::copy(a.begin(), a.end(), std::back_inserter(out));
    std::copy(b.begin(), b.end(), std::back_inserter(out));
    return out;
}

// Encodes the bytes as they are, without packing them, so a deliberately broken block reaches
// decodeRleBase64 unchanged.
Json::Value blobText(const Bytes& block)
{
    return base64Encode(block.data(), block.size());
}

} // namespace

TEST(RleBlock, PacksByteExact)
{
    struct Case {
        const char* name;
        Bytes input;
        Bytes body;
    };
    // A run is written as escape, count, value, which takes three bytes, so one or two equal bytes
    // stay plain. The count is one byte, hence 300 splits into 255 and 45. When the data holds the
    // escape byte itself, escape, 0, swap exchanges the two roles. In "swap stays for the block"
    // 81 00 7F makes 7F the escape, 81 is then plain, 7F 00 81 changes back, and 81 03 7F is the
    // run.
    const Case cases[] = {
        {"empty gives the head alone", {}, {}},
        {"one byte", {0x41}, {0x41}},
        {"pair written plainly", {0x41, 0x41}, {0x41, 0x41}},
        {"run of three", {7, 7, 7}, {0x81, 3, 7}},
        {"escape run after swap", {0x81, 0x81, 0x81}, {0x81, 0x00, 0x7F, 0x7F, 0x03, 0x81}},
        {"swap stays for the block", {0x81, 0x7F, 0x7F, 0x7F},
            {0x81, 0x00, 0x7F, 0x81, 0x7F, 0x00, 0x81, 0x81, 0x03, 0x7F}},
        {"run of 255", Bytes(255, 9), {0x81, 255, 9}},
        {"run of 300 is 255 + 45", Bytes(300, 9), {0x81, 255, 9, 0x81, 45, 9}},
        {"run of 256 is 255 + 1", Bytes(256, 9), {0x81, 255, 9, 9}},
        {"mixed", {1, 2, 2, 3, 3, 3}, {1, 2, 2, 0x81, 3, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pack(c.input), concat(head(std::uint32_t(c.input.size())), c.body));
    }
}

TEST(RleBlock, Base64Forms)
{
    // An empty blob becomes empty text, although rleEncode alone would give a bare head for it.
    EXPECT_EQ(encodeRleBase64({}).asString(), "");
    EXPECT_TRUE(decodeRleBase64(Json::Value("")).empty());
    const std::string one = encodeRleBase64({0x41}).asString();
    // Ten bytes make three full groups of three and one byte over, so four groups of four
    // characters, the last ending in two padding signs.
    EXPECT_EQ(one.size(), 16u); // 10 packed bytes
    EXPECT_EQ(one.substr(14), "==");
    EXPECT_EQ(decodeRleBase64(Json::Value(one)), Bytes{0x41});
}

TEST(RleBlock, RoundTripsEscapeRichAndRandomBlobs)
{
    // The fixed seed gives the same blobs on every run, so a failure can be repeated.
    std::mt19937 rng(20);
    std::vector<Bytes> blobs = {
        {0x81},
        {0x7F},
        {0x81, 0x7F, 0x81, 0x7F},
        Bytes(1000, 0x81),
        Bytes(1000, 0x7F),
        {0x81, 0x81, 0x7F, 0x7F, 0x7F, 0x81, 0, 0, 0, 0x81},
    };
    // 254, 255 and 256 lie around the longest run one count byte can hold.
    for (std::size_t size : {1u, 2u, 3u, 254u, 255u, 256u, 4096u, 1u << 20}) {
        Bytes escapes(size);
        Bytes random(size);
        Bytes runs(size);
        for (std::size_t i = 0; i < size; ++i) {
            const std::uint32_t r = rng();
            // Half of the draws give 0x81 and a quarter 0x7F, so the escape has to change roles
            // often.
            escapes[i] = (r & 1) ? 0x81 : ((r & 2) ? 0x7F : std::uint8_t(r >> 8));
            random[i] = std::uint8_t(r >> 16);
            runs[i] = std::uint8_t((i / (1 + r % 400 == 0 ? 1 : 300)) % 3 == 0 ? 0x81 : 0x7F);
        }
        blobs.push_back(escapes);
        blobs.push_back(random);
        blobs.push_back(runs);
    }
    for (const Bytes& b : blobs) {
        SCOPED_TRACE(b.size());
        const Json::Value text = encodeRleBase64(b);
        EXPECT_EQ(decodeRleBase64(text), b);
        // rleDecode writes into a buffer the caller has already sized, with the size passed
        // through n; 0 is its success result.
        Bytes viaDecoder(b.size());
        std::uint32_t n = std::uint32_t(viaDecoder.size());
        const Bytes block = pack(b);
        EXPECT_EQ(norg::system::util::rleDecode(block.data(), block.size(), viaDecoder.data(), &n), 0);
        EXPECT_EQ(viaDecoder, b);
    }
}

TEST(RleBlock, HostileBlobsFailWithoutLargeAllocation)
{
    Bytes fourGiB = head(0xFFFFFFFFu);
    fourGiB.push_back(0x41);
    Bytes shortBody = head(10);
    shortBody.insert(shortBody.end(), {0x81, 3, 7}); // 3 of 10
    Bytes cutEscape = head(3);
    // The escape and the count are there, but the value to repeat is missing.
    cutEscape.insert(cutEscape.end(), {0x81, 3});
    struct Case {
        const char* name;
        Json::Value text;
    };
    const Case cases[] = {
        {"12 characters declaring 4 GiB", blobText(fourGiB)},
        {"body ends short", blobText(shortBody)},
        {"escape cut off", blobText(cutEscape)},
        {"no RLE head", blobText({'R', 'L', 'X', 0x81, 0x7F, 1, 0, 0, 0, 1})},
        {"head only, cut", blobText({'R', 'L', 'E', 0x81})},
        {"not base64", Json::Value("@@@@")},
        {"one leftover character", Json::Value("UkxFgX8BAAAAQQ=A")},
        {"array", Json::Value(Json::arrayValue)},
        {"bool", Json::Value(true)},
    };
    EXPECT_EQ(blobText(fourGiB).asString().size(), 16u);
    // Bad base64, a bad block and a value that is not text must all end in the same label.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(thrownBy([&] { decodeRleBase64(c.text); }), "invalid_argument:value");
    }
    // A block with escape, 0, x (never written, accepted when read).
    Bytes literalEscape = head(2);
    // 0x41 is not the swap byte, so no roles change: the escape stands for itself and 0x41 follows
    // as a plain byte.
    literalEscape.insert(literalEscape.end(), {0x81, 0x00, 0x41});
    EXPECT_EQ(decodeRleBase64(blobText(literalEscape)), (Bytes{0x81, 0x41}));
    // Output beyond the declared length is dropped.
    Bytes longer = head(2);
    // The run holds nine bytes but the head declares two, so two come out. A body that is too
    // short throws instead.
    longer.insert(longer.end(), {0x81, 9, 1});
    EXPECT_EQ(decodeRleBase64(blobText(longer)), (Bytes{1, 1}));
}
