// The file storage of map sessions: block reading over untrusted files, and
// saves that never destroy the previous file unless they succeed.
#include "storage/SimpleFileBasedStorageIO.h"
#include "storage/StreamingBlocks.h"
#include "tests/storage/FailingFileCalls.h"
#include "tests/storage/StorageTestFiles.h"

#include "norg/core/io/MemoryWriteStream.h"
#include "norg/robot_platforms/objects/CompositeMapWriter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace qz::varnelcore::slam::storage;
namespace fs = std::filesystem;

namespace {

using storage_test::readAll;
using storage_test::TempDir;
using storage_test::writeAll;

std::vector<uint8_t> block(uint32_t bodyLength, uint8_t fill) {
    std::vector<uint8_t> b(16 + bodyLength, fill);
    std::memcpy(b.data() + 8, &bodyLength, 4);
    return b;
}

}  // namespace

TEST(SimpleFileBasedStorageIO, SavedBlocksReadBackUntilTheFileEndsInsideOne) {
    TempDir dir;
    const fs::path file = dir.path() / "map.cvcm";
    {
        SimpleFileBasedStorageIO out(file.wstring(), true);
        ASSERT_TRUE(out.open());
        for (const auto& b : {block(5, 0xA1), block(0, 0xB2), block(70000, 0xC3)}) ASSERT_TRUE(out.write(b.data(), b.size()));
        const auto cut = block(100, 0xD4);
        ASSERT_TRUE(out.write(cut.data(), 16 + 40));  // the file ends inside this block's body
        EXPECT_TRUE(out.close());
        ASSERT_TRUE(out.commit());
    }
    SimpleFileBasedStorageIO in(file.wstring(), false);
    ASSERT_TRUE(in.open());
    uint8_t head[16];
    std::vector<uint8_t> body;
    for (auto [length, fill] : {std::pair<uint32_t, uint8_t>{5, 0xA1}, {0, 0xB2}, {70000, 0xC3}}) {
        ASSERT_TRUE(in.readBlock(head, body));
        EXPECT_EQ(head[0], fill);
        ASSERT_EQ(body.size(), length);
        if (length) {
            EXPECT_EQ(body.back(), fill);
        }
    }
    EXPECT_FALSE(in.readBlock(head, body));  // cut short
    EXPECT_FALSE(in.readBlock(head, body));  // and nothing after it
    EXPECT_TRUE(in.close());

    // The same blocks appended to a batch as a load builds it; the cut one leaves the batch as it was.
    SimpleFileBasedStorageIO again(file.wstring(), false);
    ASSERT_TRUE(again.open());
    std::vector<uint8_t> batch(8, 0);
    int count = 0;
    while (again.appendBlock(batch)) ++count;
    EXPECT_EQ(count, 3);
    const std::string whole = readAll(file);
    EXPECT_EQ(std::string(batch.begin() + 8, batch.end()), whole.substr(0, whole.size() - 16 - 40));
}

TEST(SimpleFileBasedStorageIO, ReadingChecksLengthsAgainstTheFile) {
    TempDir dir;
    const fs::path file = dir.path() / "bad.cvcm";
    auto huge = block(0, 0x11);
    const uint32_t length = 0xFFFFFFF0u;  // announces almost 4 GiB in a 20-byte file
    std::memcpy(huge.data() + 8, &length, 4);
    writeAll(file, std::string(huge.begin(), huge.end()) + "abcd");

    SimpleFileBasedStorageIO in(file.wstring(), false);
    ASSERT_TRUE(in.open());
    uint8_t head[16];
    std::vector<uint8_t> body;
    EXPECT_FALSE(in.readBlock(head, body));
    EXPECT_LT(body.capacity(), 1024u);  // nothing was allocated for the announced body

    SimpleFileBasedStorageIO small(file.wstring(), false);
    ASSERT_TRUE(small.open());
    char buf[32];
    EXPECT_TRUE(small.read(buf, 10));
    EXPECT_FALSE(small.read(buf, 11));  // 10 bytes are left: all or nothing
    EXPECT_FALSE(small.read(buf, 1));
}

TEST(SimpleFileBasedStorageIO, FailedOrStoppedSaveKeepsThePreviousFile) {
    TempDir dir;
    const fs::path file = dir.path() / "map.cvcm";
    writeAll(file, "previous map");

    {
        SimpleFileBasedStorageIO out(file.wstring(), true);
        ASSERT_TRUE(out.open());
        ASSERT_TRUE(out.write("half a", 6));
        out.close();
        EXPECT_EQ(readAll(file), "previous map");  // untouched while the save runs
        out.discard();
        EXPECT_EQ(readAll(file), "previous map");
        EXPECT_EQ(dir.entries(), 1u);  // the staging file is gone
    }
    {
        SimpleFileBasedStorageIO out(file.wstring(), true);
        ASSERT_TRUE(out.open());
        ASSERT_TRUE(out.write("abandoned", 9));
    }  // destroyed without commit
    EXPECT_EQ(readAll(file), "previous map");
    EXPECT_EQ(dir.entries(), 1u);

    SimpleFileBasedStorageIO out(file.wstring(), true);
    ASSERT_TRUE(out.open());
    ASSERT_TRUE(out.write("new map", 7));
    out.close();
    ASSERT_TRUE(out.commit());
    EXPECT_EQ(readAll(file), "new map");
    EXPECT_EQ(dir.entries(), 1u);
}

TEST(SimpleFileBasedStorageIO, OpenFailuresAndWidePaths) {
    TempDir dir;
    EXPECT_FALSE(SimpleFileBasedStorageIO((dir.path() / "missing.cvcm").wstring(), false).open());
    SimpleFileBasedStorageIO noDir((dir.path() / "no" / "such" / "dir.cvcm").wstring(), true);
    EXPECT_FALSE(noDir.open());
    EXPECT_FALSE(noDir.write("x", 1));
    EXPECT_FALSE(noDir.commit());
    EXPECT_FALSE(SimpleFileBasedStorageIO(L"", true).open());

    const std::wstring wide = dir.path().wstring() + L"/karte-\u00fc-\u5730\u56f3.cvcm";
    SimpleFileBasedStorageIO out(wide, true);
    ASSERT_TRUE(out.open());
    ASSERT_TRUE(out.write("x", 1));
    ASSERT_TRUE(out.commit());
    EXPECT_TRUE(fs::exists(dir.path() / "karte-\xc3\xbc-\xe5\x9c\xb0\xe5\x9b\xb3.cvcm"));
    EXPECT_EQ(widePathToUtf8(std::wstring(1, wchar_t(0xD800))), "\xef\xbf\xbd");  // a lone surrogate
}

// A small 2D map in the composite map format.
static std::string compositeMapText() {
    norg::robot_platforms::objects::CompositeMap map;
    map.metadata["default"] = "1";
    norg::system::io::MemoryWriteStream out;
    std::string error;
    EXPECT_TRUE(norg::robot_platforms::objects::CompositeMapWriter().saveToStream(error, out, map)) << error;
    return std::string(out.data(), out.data() + out.size());
}

// The frame is checked, not the 2D map inside it: a map section that no
// reader of this build understands still lets the blocks go to the device.
TEST(SimpleFileBasedStorageIO, LayoutCheckRefusesDamagedFramesAndLeavesThemAsTheyAre) {
    auto head = [](uint16_t kind, uint64_t length) {
        std::string h(16, '\0');
        std::memcpy(h.data(), &kind, 2);
        std::memcpy(h.data() + 8, &length, 8);
        return h;
    };
    auto blockText = [](uint32_t length, size_t bodyBytes) {
        auto b = block(length, 0x42);
        b.resize(16 + bodyBytes);
        return std::string(b.begin(), b.end());
    };
    const std::string map = compositeMapText();
    const std::string good = head(2, map.size()) + map + blockText(3, 3) + blockText(0, 0) + blockText(70000, 70000);
    const uint64_t block3 = 16 + map.size() + 19 + 16;
    using Kind = LayoutFault::Kind;
    struct Case {
        const char* name;
        std::string bytes;
        Kind kind;
        uint64_t offset;
        const char* detail;
    } cases[] = {
        {"whole file", good, Kind::None, 0, ""},
        {"no map section", head(1, 999) + blockText(4, 4), Kind::None, 0, ""},
        {"head only", head(1, 0), Kind::None, 0, ""},
        {"map section that is no 2D map", head(2, 5) + "12345" + blockText(3, 3), Kind::None, 0, ""},
        {"head cut at 10 bytes", good.substr(0, 10), Kind::NotAMapFile, 0, "failed to read map header"},
        {"other kind, first block does not fit", head(7, 0) + "some text file", Kind::NotAMapFile, 16, "head of block 1"},
        {"map section past the end", head(2, 1000) + blockText(3, 3), Kind::CutShort, 35, "failed to read map file"},
        {"map length near 2^64", head(2, ~uint64_t(0) - 4) + blockText(3, 3), Kind::CutShort, 35, "failed to read map file"},
        {"block length 0xFFFFFFFF", head(1, 0) + blockText(0xFFFFFFFFu, 8), Kind::CutShort, 16, "announces 4294967295 bytes"},
        {"block cut in the middle", good.substr(0, good.size() - 10), Kind::CutShort, block3, "block 3"},
        {"trailing garbage", good + "xyz", Kind::CutShort, good.size(), "ends inside the head of block 4"},
    };
    TempDir dir;
    const fs::path file = dir.path() / "map.cvcm";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeAll(file, c.bytes);
        SimpleFileBasedStorageIO in(file.wstring(), false);
        ASSERT_TRUE(in.open());
        const LayoutFault fault = in.checkLayout();
        EXPECT_EQ(int(fault.kind), int(c.kind));
        EXPECT_EQ(fault.offset, c.offset);
        EXPECT_NE(fault.detail.find(c.detail), std::string::npos) << fault.detail;
        // The check leaves the read position at the start and the file as it was.
        char first[10];
        ASSERT_TRUE(in.read(first, sizeof first));
        EXPECT_EQ(std::string(first, sizeof first), c.bytes.substr(0, 10));
        EXPECT_EQ(readAll(file), c.bytes);
    }

    // An accepted file reads back block by block to its end.
    writeAll(file, good);
    SimpleFileBasedStorageIO in(file.wstring(), false);
    ASSERT_TRUE(in.open());
    ASSERT_FALSE(in.checkLayout());
    std::vector<char> skip(16 + map.size());
    ASSERT_TRUE(in.read(skip.data(), skip.size()));
    uint8_t blockHead[16];
    std::vector<uint8_t> body;
    std::vector<size_t> lengths;
    while (in.readBlock(blockHead, body)) lengths.push_back(body.size());
    EXPECT_EQ(lengths, (std::vector<size_t>{3, 0, 70000}));
}

// A file that changes or fails after its check: the reading says why it
// stopped, so a load can tell a cut or unreadable file from its end.
TEST(SimpleFileBasedStorageIO, ReadingThatStopsEarlyAfterTheCheckSaysWhy) {
    std::string bytes(16, '\0');
    bytes[0] = 1;  // no map section
    for (int i = 0; i < 6; ++i) {
        const auto b = block(70000, uint8_t(i));
        bytes.append(b.begin(), b.end());
    }
    using Kind = LayoutFault::Kind;
    struct Case {
        const char* name;
        uint64_t shortenTo;    // 0: the file stays whole
        int64_t failReadsFrom; // -1: reading works
        size_t blocks;         // read before the stop
        Kind kind;
        uint64_t offset;
        const char* detail;
    } cases[] = {
        {"read to its end", 0, -1, 6, Kind::None, 0, ""},
        {"shortened inside block 4", 16 + 3 * 70016 + 100, -1, 3, Kind::CutShort, 16 + 3 * 70016 + 100, "cut short"},
        {"shortened at a block's end", 16 + 2 * 70016, -1, 2, Kind::CutShort, 16 + 2 * 70016, "cut short"},
        // Named by where the failed read began: the 256 KiB piece that holds the bad byte.
        {"read error in block 5", 0, 16 + 4 * 70016 + 20, 3, Kind::Unreadable, kFilePieceSize, "Input/output error"},
    };
    TempDir dir;
    const fs::path file = dir.path() / "map.cvcm";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeAll(file, bytes);
        SimpleFileBasedStorageIO in(file.wstring(), false);
        ASSERT_TRUE(in.open());
        ASSERT_FALSE(in.checkLayout());
        if (c.shortenTo) fs::resize_file(file, c.shortenTo);
        storage_test::failReadsFrom(c.failReadsFrom);
        char head[16];
        ASSERT_TRUE(in.read(head, sizeof head));
        std::vector<uint8_t> batch;
        size_t blocks = 0;
        while (in.appendBlock(batch)) ++blocks;
        storage_test::failReadsFrom(-1);
        EXPECT_EQ(blocks, c.blocks);
        EXPECT_EQ(batch.size(), blocks * 70016);  // a block cut short is not appended
        const LayoutFault fault = in.readFault();
        EXPECT_EQ(int(fault.kind), int(c.kind));
        EXPECT_EQ(fault.offset, c.offset);
        EXPECT_NE(fault.detail.find(c.detail), std::string::npos) << fault.detail;
        EXPECT_FALSE(in.appendBlock(batch));  // and stays stopped, with its reason
        EXPECT_EQ(int(in.readFault().kind), int(c.kind));
    }

    // A file that cannot be read is told from one that is cut short by the check as well.
    writeAll(file, bytes);
    SimpleFileBasedStorageIO in(file.wstring(), false);
    ASSERT_TRUE(in.open());
    storage_test::failReadsFrom(16 + 70016);
    const LayoutFault fault = in.checkLayout();
    storage_test::failReadsFrom(-1);
    EXPECT_EQ(int(fault.kind), int(Kind::Unreadable));
    EXPECT_NE(fault.detail.find("Input/output error"), std::string::npos) << fault.detail;
}
