/*
 * Tests the small helpers of the core: Base64, run-length decoding, whole-file reading, rectangle
 * intersection, the millisecond clock and the default values of plain data types. Most cases are
 * tables of literal inputs and expected results. The run-length tests build their input with
 * rleBlock and decode it with decodeRle, whose filler bytes reveal which output bytes were never
 * written. Output vectors usually start with old content, so a helper that forgets to replace or
 * clear them is caught.
 */
#include "norg/core/CoreTypes.h"
#include "norg/core/Rectangle.h"
#include "norg/core/TimeMs.h"
#include "norg/core/util/Base64.h"
#include "norg/core/util/FileUtil.h"
#include "norg/core/util/Rle.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace norg::system::util;
using norg::core::RectangleF;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Assembles a block: the letters RLE, the escape byte, the alternate escape byte, the decoded
// length as four bytes with the least significant first, then the body. A length of 256 is stored
// as 00 01 00 00. The length is taken as given and need not match the body, which lets tests
// declare false ones.
Bytes rleBlock(std::uint8_t escape, std::uint8_t alternate, std::uint32_t length, const Bytes& body)
{
    Bytes block(9 + body.size());
    const std::uint8_t header[9] = {'R', 'L', 'E', escape, alternate, static_cast<std::uint8_t>(length),
        static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length >> 16),
        static_cast<std::uint8_t>(length >> 24)};
    std::copy(std::begin(header), std::end(header), block.begin());
    std::copy(body.begin(), body.end(), block.begin() + 9);
    return block;
}

// Decodes into a buffer filled with 0xEE, so bytes the decoder leaves alone stay recognisable. The
// length variable goes in as the capacity and comes back as whatever the decoder stored there.
Bytes decodeRle(const Bytes& block, std::uint32_t capacity, int& result, std::uint32_t& length)
{
    Bytes out(capacity, 0xEE);
    length = capacity;
    result = rleDecode(block.data(), block.size(), out.data(), &length);
    return out;
}

} // namespace

TEST(Base64, DecodesGoldenTexts)
{
    // Padding may be left out, and both the +/ and the -_ alphabet are read. The tail "-_" carries
    // the values 62 and 63, twelve bits in all; the first eight give 0xFB and the remaining four
    // are dropped.
    const std::pair<std::string, Bytes> cases[] = {
        {"QUJD", {0x41, 0x42, 0x43}}, {"QUI=", {0x41, 0x42}}, {"QUI", {0x41, 0x42}}, {"QQ==", {0x41}},
        {"QQ", {0x41}}, {"QUJD-_", {0x41, 0x42, 0x43, 0xFB}}, {"QUJD+/", {0x41, 0x42, 0x43, 0xFB}},
        {"AAECAwQF", {0, 1, 2, 3, 4, 5}},
    };
    for (const auto& [text, bytes] : cases) {
        Bytes out{1, 2, 3};
        EXPECT_TRUE(base64Decode(text.data(), text.size(), out)) << text;
        EXPECT_EQ(out, bytes) << text;
    }
}

TEST(Base64, RejectsTextsThatAreNotBase64)
{
    // White space is not skipped. A single character after full groups, as in "QUJDQ", holds six
    // bits and cannot form a byte. Padding may be absent but not partial, so "QQ=" fails although
    // "QQ" decodes.
    const std::string bad[] = {"QU JD", "QUJ\n", "QU*D", "Q", "QUJDQ", "Q===", "=QUJ", "QU=D", "QQ=", "QUJD\xC3\xA9",
        std::string("QU\0D", 4)};
    for (const auto& text : bad) {
        Bytes out{1};
        EXPECT_FALSE(base64Decode(text.data(), text.size(), out)) << text;
        EXPECT_TRUE(out.empty()) << text;
    }
    Bytes out{1};
    EXPECT_FALSE(base64Decode(nullptr, 4, out));
    // Empty input counts as a failure, not as a successful decode to nothing.
    EXPECT_FALSE(base64Decode("QUJD", 0, out));
    EXPECT_TRUE(out.empty());
}

TEST(Base64, EncodeRoundTrips)
{
    EXPECT_EQ(base64Encode(nullptr, 0), "");
    Bytes data;
    // Lengths 0 to 39 cover each remainder modulo 3 and so each form of padding. For n = 0 the
    // decoder returns false, yet back and data are both empty and still compare equal.
    for (int n = 0; n < 40; ++n) {
        const std::string text = base64Encode(data.data(), data.size());
        EXPECT_EQ(text.size() % 4, 0u);
        Bytes back;
        EXPECT_EQ(base64Decode(text.data(), text.size(), back), n > 0);
        EXPECT_EQ(back, data);
        data.push_back(static_cast<std::uint8_t>(n * 37 + 11));
    }
    const std::uint8_t abc[] = {0x41, 0x42, 0x43, 0xFB};
    EXPECT_EQ(base64Encode(abc, 4), "QUJD+w==");
}

TEST(Rle, DecodesGoldenBlocks)
{
    // Read with escape FF: 41 is literal, FF 03 42 is a run of three 42, FF 00 stands for one
    // literal FF, and 43 is literal. That makes six bytes.
    const Bytes body{0x41, 0xFF, 0x03, 0x42, 0xFF, 0x00, 0x43};
    const struct {
        std::uint32_t length;
        Bytes expected;
    } cases[] = {
        {6, {0x41, 0x42, 0x42, 0x42, 0xFF, 0x43}},
        {4, {0x41, 0x42, 0x42, 0x42}},
        {8, {0x41, 0x42, 0x42, 0x42, 0xFF, 0x43, 0xEE, 0xEE}}, // short body: rest left as it was
    };
    for (const auto& c : cases) {
        int result = -1;
        std::uint32_t length = 0;
        // The declared length is also the capacity. With 4, decoding stops right after the run;
        // with 8, the body ends early, which this function still reports as decoded.
        const Bytes out = decodeRle(rleBlock(0xFF, 0xFE, c.length, body), c.length, result, length);
        EXPECT_EQ(result, RleDecoded);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(out, c.expected);
    }
}

TEST(Rle, EscapeSwapAndLiteralEscape)
{
    // FF 00 FE swaps the roles: FE starts runs, FF is a plain byte.
    const Bytes body{0xFF, 0x00, 0xFE, 0xFF, 0xFE, 0x02, 0x10, 0xFE, 0x00, 0x11};
    int result = -1;
    std::uint32_t length = 0;
    // After the swap FF is copied, FE 02 10 is a run of two, and FE 00 followed by 11 is a literal
    // FE, because the byte after the zero is not the other escape. Had the roles stayed as they
    // were, the second FF would have started a run.
    const Bytes out = decodeRle(rleBlock(0xFF, 0xFE, 5, body), 5, result, length);
    EXPECT_EQ(result, RleDecoded);
    EXPECT_EQ(out, (Bytes{0xFF, 0x10, 0x10, 0xFE, 0x11}));
}

TEST(Rle, HeaderResults)
{
    int result = -1;
    std::uint32_t length = 0;
    // Too small a buffer: 1, the needed length reported, dst untouched.
    Bytes out = decodeRle(rleBlock(0xFF, 0xFE, 20, {1, 2}), 10, result, length);
    EXPECT_EQ(result, RleBufferTooSmall);
    EXPECT_EQ(length, 20u);
    EXPECT_EQ(out, Bytes(10, 0xEE));
    // Not a block: 2, nothing changed.
    for (const Bytes& notBlock : {Bytes{'R', 'L', 'X', 0, 0, 1, 0, 0, 0}, Bytes{'R', 'L'}, Bytes{'R', 'L', 'E', 0xFF},
             Bytes{}}) {
        out = decodeRle(notBlock, 4, result, length);
        EXPECT_EQ(result, RleNotABlock);
        EXPECT_EQ(length, 4u);
    }
    std::uint32_t capacity = 4;
    EXPECT_EQ(rleDecode(nullptr, 100, out.data(), &capacity), RleNotABlock);
    const Bytes block = rleBlock(0xFF, 0xFE, 1, {7});
    EXPECT_EQ(rleDecode(block.data(), block.size(), out.data(), nullptr), RleNotABlock);
    capacity = 4;
    // A null destination is reported as too small even though the stated capacity of 4 would hold
    // the single byte.
    EXPECT_EQ(rleDecode(block.data(), block.size(), nullptr, &capacity), RleBufferTooSmall);
}

TEST(Rle, TruncatedEscapesStopWithoutReadingPastTheInput)
{
    // The bodies end right after the escape, after a run count without its value, and after an
    // escaped zero. The last is complete as a literal FF, and the decoder must not look for a swap
    // byte behind it.
    const Bytes cutBodies[] = {{0x41, 0xFF}, {0x41, 0xFF, 0x05}, {0x41, 0xFF, 0x00}};
    const Bytes expected[] = {{0x41, 0xEE, 0xEE}, {0x41, 0xEE, 0xEE}, {0x41, 0xFF, 0xEE}};
    for (std::size_t i = 0; i < 3; ++i) {
        // Exactly sized heap copy, so that ASan sees any read past the end.
        const Bytes block = rleBlock(0xFF, 0xFE, 3, cutBodies[i]);
        const std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[block.size()]);
        std::copy(block.begin(), block.end(), exact.get());
        Bytes out(3, 0xEE);
        std::uint32_t length = 3;
        EXPECT_EQ(rleDecode(exact.get(), block.size(), out.data(), &length), RleDecoded);
        EXPECT_EQ(out, expected[i]) << i;
    }
}

TEST(Rle, DecodeToVectorChecksTheDeclaredLength)
{
    Bytes out{1};
    const Bytes good = rleBlock(0xFF, 0xFE, 6, {0x41, 0xFF, 0x03, 0x42, 0xFF, 0x00, 0x43});
    EXPECT_TRUE(rleDecodeToVector(good.data(), good.size(), out));
    EXPECT_EQ(out, (Bytes{0x41, 0x42, 0x42, 0x42, 0xFF, 0x43}));

    // A three-byte run yields at most 255 bytes, so FF FF 09 plus one literal 01 reach 256 from
    // four body bytes. A length check that is too strict would reject this block.
    const Bytes maximal = rleBlock(0xFF, 0xFE, 255 + 1, {0xFF, 0xFF, 0x09, 0x01});
    EXPECT_TRUE(rleDecodeToVector(maximal.data(), maximal.size(), out));
    EXPECT_EQ(out.size(), 256u);

    const Bytes lies = rleBlock(0xFF, 0xFE, 0xFFFFFFFFu, {0x41});   // 4 GiB from one byte
    const Bytes short_ = rleBlock(0xFF, 0xFE, 10, {0x41, 0xFF, 0x02, 0x42}); // fills only 3
    const Bytes notBlock{'X', 'Y', 'Z'};
    // Unlike rleDecode, this variant refuses a body that fills less than the declared length, and
    // it clears the output on failure.
    for (const Bytes* bad : {&lies, &short_, &notBlock}) {
        out = {1};
        EXPECT_FALSE(rleDecodeToVector(bad->data(), bad->size(), out));
        EXPECT_TRUE(out.empty());
    }
}

TEST(ReadWholeFile, ReadsFilesAndAnswersEmptyOnFailure)
{
    // The process id in the folder name keeps test runs going on at the same time apart.
    const auto dir = std::filesystem::temp_directory_path() / ("norg_core_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto path = (dir / "data.bin").string();
    {
        // The inner scope closes the file, so its content is flushed before it is read back.
        std::ofstream f(path, std::ios::binary);
        f.write("\0\1\2binary", 9);
    }
    EXPECT_EQ(readWholeFile(path), (Bytes{0, 1, 2, 'b', 'i', 'n', 'a', 'r', 'y'}));
    std::ofstream((dir / "empty").string()).close();
    // An empty file gives the same result as a failed read, so callers cannot tell the two apart.
    EXPECT_TRUE(readWholeFile((dir / "empty").string()).empty());
    EXPECT_TRUE(readWholeFile((dir / "missing").string()).empty());
    EXPECT_TRUE(readWholeFile(dir.string()).empty()); // a folder
    std::filesystem::remove_all(dir);
}

TEST(RectangleF, IntersectTable)
{
    // Disjoint rectangles collapse to all zeros, but an empty left operand keeps its position, as
    // the row with (3, 4) shows. In the row with negative coordinates, x overlaps from -5 to 0 and
    // y from 0 to 5.
    const struct {
        RectangleF a, b, expected;
    } cases[] = {
        {{0, 0, 10, 10}, {5, 5, 10, 10}, {5, 5, 5, 5}},
        {{0, 0, 10, 10}, {20, 20, 1, 1}, {0, 0, 0, 0}},
        {{3, 4, 0, 0}, {0, 0, 100, 100}, {3, 4, 0, 0}},
        {{0, 0, 10, 10}, {10, 0, 5, 5}, {0, 0, 0, 0}}, // touching edges do not overlap
        {{0, 0, 10, 10}, {2, 3, 4, 5}, {2, 3, 4, 5}},
        {{-5, -5, 10, 10}, {-10, 0, 10, 20}, {-5, 0, 5, 5}},
        {{0, 0, 0, 10}, {0, 0, 5, 5}, {0, 0, 0, 0}}, // thin in one direction is not empty
    };
    for (const auto& c : cases) {
        RectangleF r = c.a;
        r.intersect(c.b);
        EXPECT_EQ(r, c.expected) << c.a.x << "," << c.a.y << " " << c.b.x << "," << c.b.y;
    }
    const RectangleF fromVectors(Eigen::Vector2f(1, 2), Eigen::Vector2f(3, 4));
    EXPECT_EQ(fromVectors, RectangleF(1, 2, 3, 4));
    EXPECT_EQ(fromVectors.position(), Eigen::Vector2f(1, 2));
    EXPECT_TRUE(RectangleF().empty());
    // Emptiness is judged with a tolerance: sides of 1e-8 already count as zero.
    EXPECT_TRUE(RectangleF(5, 5, 1e-8f, 1e-8f).empty());
}

TEST(TimeMs, IsMonotonicAndInMilliseconds)
{
    const std::int64_t first = norg::core::getTimeMs();
    std::int64_t last = first;
    for (int i = 0; i < 1000; ++i) {
        const std::int64_t now = norg::core::getTimeMs();
        ASSERT_GE(now, last);
        last = now;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The sleep lasts at least 20 ms and the first reading was taken before it, so the difference
    // has a lower bound; an upper one would depend on machine load.
    EXPECT_GE(norg::core::getTimeMs() - first, 20);
}

TEST(CoreTypes, DefaultsAndCopies)
{
    const norg::core::PoseEntry entry;
    EXPECT_TRUE(entry.name.empty());
    EXPECT_TRUE(entry.tags.empty());
    EXPECT_EQ(entry.pose.x + entry.pose.y + entry.pose.z + entry.pose.yaw + entry.pose.pitch + entry.pose.roll, 0);
    EXPECT_EQ(entry.flags, 0);
    EXPECT_TRUE(entry.metadata.empty());

    norg::core::Imu imu;
    imu.timestamp = 7;
    imu.quaternion = {0, 0, 0, 1};
    imu.rawCompass = {1, 2, 3};
    norg::core::Imu copy = imu;
    // Changing the source after copying shows that the copy owns its compass values.
    imu.rawCompass[0] = 9;
    EXPECT_EQ(copy.timestamp, 7u);
    EXPECT_EQ(copy.quaternion[3], 1.0);
    EXPECT_EQ(copy.rawCompass[0], 1.0f);
}
