/*
 * Pins down the in-memory streams and the helpers that move values and length-prefixed blocks
 * through them. The streams report trouble by return value, such as -1 for an unsupported
 * direction or a short count at the end, and the transfer helpers turn that into a
 * std::runtime_error with a fixed text. The tests compare those texts through errorOf. Writers and
 * readers are checked against literal bytes as well as against each other, so an error made the
 * same way on both sides still shows.
 */
#include "norg/core/io/BufferStreamAdaptor.h"
#include "norg/core/io/MemoryReadStream.h"
#include "norg/core/io/MemoryWriteStream.h"
#include "norg/core/io/StreamTransfer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

using namespace norg::system::io;
using norg::system::serialization::BufferStreamAdaptor;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Runs the action and returns the text of its std::runtime_error, or a marker if nothing was
// thrown. Exceptions of other types pass through and fail the calling test.
std::string errorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "<no error>";
}

// A read-only stream that does not know its length, like a socket or pipe.
class UnsizedStream : public IStream {
public:
    explicit UnsizedStream(Bytes bytes) : _inner(bytes) {}
    bool isOpen() const override { return true; }
    bool canRead() const override { return true; }
    bool canWrite() const override { return false; }
    // With canSeek false and seek doing nothing, a reader cannot find the length by jumping to the
    // end and has to discover it by reading.
    bool canSeek() const override { return false; }
    void close() override {}
    bool endOfStream() const override { return _inner.endOfStream(); }
    int read(void* dst, std::size_t n) override { return _inner.read(dst, n); }
    int write(const void*, std::size_t) override { return -1; }
    std::size_t tell() const override { return _inner.tell(); }
    void seek(int, std::int64_t) override {}

private:
    MemoryReadStream _inner;
};

} // namespace

TEST(MemoryWriteStream, GrowsByHalfFrom512)
{
    MemoryWriteStream fresh;
    EXPECT_EQ(fresh.tell(), 0u);
    // buffer() exposes the whole zero-filled allocation, while bytes() returns just the part
    // written so far.
    EXPECT_EQ(fresh.buffer(), Bytes(512, 0));
    EXPECT_FALSE(fresh.canRead());
    EXPECT_TRUE(fresh.endOfStream());

    // The buffer grows by half until the data fit: 512, 768, 1152, 1728, so 1200 bytes end at
    // 1728. Filling it exactly, as 500 + 12 does, must not grow it; one more byte does.
    const struct {
        std::vector<std::size_t> writes;
        std::size_t length;
    } cases[] = {
        {{512}, 512}, {{513}, 768}, {{1200}, 1728}, {{500, 12}, 512}, {{500, 12, 1}, 768}, {{0}, 512},
    };
    for (const auto& c : cases) {
        MemoryWriteStream s;
        std::size_t total = 0;
        for (std::size_t n : c.writes) {
            const Bytes chunk(n, 0xAB);
            EXPECT_EQ(s.write(chunk.data(), n), static_cast<int>(n));
            total += n;
        }
        EXPECT_EQ(s.buffer().size(), c.length) << total;
        EXPECT_EQ(s.tell(), total);
        EXPECT_EQ(s.bytes(), Bytes(total, 0xAB));
    }
}

TEST(MemoryWriteStream, RefusesReadAndSeek)
{
    MemoryWriteStream s;
    std::uint8_t b = 0;
    EXPECT_EQ(s.read(&b, 1), -1);
    EXPECT_EQ(errorOf([&] { s.seek(0, 0); }), "not supported");
    // The write stream answers -1 to the read, which readValue reports as a failed exact read.
    EXPECT_EQ(errorOf([&] { std::uint32_t v; readValue(s, &v); }), "failed to exactly read stream to buffer");
}

TEST(MemoryReadStream, SeekTable)
{
    // Origin 0 counts from the start, 1 backwards from the end (10 - 3 = 7) and 2 from the current
    // position; origin 9 is unknown and changes nothing. Results are clamped to 0 to 10. The INT64
    // rows would overflow in plain addition or subtraction, and 4294967296 + 3 would land on 3 if
    // the offset were cut to 32 bits.
    const struct {
        std::size_t start;
        int origin;
        std::int64_t offset;
        std::size_t position;
    } cases[] = {
        {0, 1, 3, 7}, {5, 2, -20, 0}, {0, 0, 50, 10}, {0, 0, -1, 0}, {4, 2, 3, 7}, {4, 2, INT64_MAX, 10},
        {4, 1, -5, 10}, {4, 1, INT64_MIN, 10}, {4, 1, INT64_MAX, 0}, {6, 9, 2, 6}, {0, 0, 4294967296LL + 3, 10},
    };
    for (const auto& c : cases) {
        MemoryReadStream s(Bytes(10, 1));
        s.seek(0, static_cast<std::int64_t>(c.start));
        s.seek(c.origin, c.offset);
        EXPECT_EQ(s.tell(), c.position) << c.origin << " " << c.offset;
    }
}

TEST(MemoryReadStream, ReadsUpToTheEnd)
{
    MemoryReadStream s(Bytes{1, 2, 3, 4, 5});
    EXPECT_FALSE(s.canWrite());
    EXPECT_EQ(s.write("x", 1), -1);
    std::uint8_t out[8] = {};
    EXPECT_EQ(s.read(out, 3), 3);
    // Asks for eight bytes with two left: the count of bytes delivered comes back, not an error.
    EXPECT_EQ(s.read(out + 3, 8), 2);
    EXPECT_EQ(std::memcmp(out, "\1\2\3\4\5", 5), 0);
    EXPECT_TRUE(s.endOfStream());
    EXPECT_EQ(s.read(out, 1), 0);
    s.seek(0, 50);
    EXPECT_TRUE(s.endOfStream());
}

TEST(MemoryReadStream, ReleasesExternalBuffersTheRightWay)
{
    // Under ASan a mismatched release (free vs delete[]) fails this test.
    auto* array = new std::uint8_t[16]();
    { MemoryReadStream s(array, 16, MemoryReadStream::DeleteArray); }
    auto* block = static_cast<std::uint8_t*>(std::malloc(16));
    std::memset(block, 7, 16);
    {
        // The inner scope ends the stream's life, so the release happens there; the read before it
        // shows that the stream uses the given block.
        MemoryReadStream s(block, 16, MemoryReadStream::FreeWithFree);
        std::uint8_t b = 0;
        EXPECT_EQ(s.read(&b, 1), 1);
        EXPECT_EQ(b, 7);
    }
    std::uint8_t local[4] = {9, 9, 9, 9};
    { MemoryReadStream s(local, sizeof local); } // borrowed: left alone
    EXPECT_EQ(local[0], 9);
}

TEST(BufferStreamAdaptor, AppendsAndReadsAllOrNothing)
{
    Bytes target;
    BufferStreamAdaptor s(target);
    EXPECT_EQ(s.write("\1\2\3", 3), 3);
    EXPECT_EQ(target, (Bytes{1, 2, 3}));
    std::uint8_t out[4] = {};
    // Four bytes are wanted and three are there, so nothing is delivered and the position stays at
    // 0. MemoryReadStream would hand over the three.
    EXPECT_EQ(s.read(out, 4), 0);
    EXPECT_EQ(s.tell(), 0u);
    EXPECT_EQ(s.read(out, 3), 3);
    EXPECT_TRUE(s.endOfStream());
    EXPECT_EQ(s.write("\4", 1), 1); // writing never moves the read position
    EXPECT_EQ(s.tell(), 3u);
    EXPECT_FALSE(s.endOfStream());
    EXPECT_EQ(errorOf([&] { s.seek(0, 0); }), "not supported");
}

TEST(StreamTransfer, SizedLayoutsAndRoundTrips)
{
    MemoryWriteStream w;
    writeSizedString(w, "");
    EXPECT_EQ(w.bytes(), (Bytes{0, 0, 0, 0}));
    writeSizedBuffer(w, Bytes{1, 2, 3, 4, 5});
    // The length goes first as four bytes, least significant first, and an empty string is just
    // four zeros.
    EXPECT_EQ(w.bytes(), (Bytes{0, 0, 0, 0, 5, 0, 0, 0, 1, 2, 3, 4, 5}));
    const double value = 2.5;
    writeValue(w, &value);
    // The explicit length keeps the embedded zero byte, at which a plain C string would end.
    writeSizedString(w, std::string("a\0b", 3));

    MemoryReadStream r(w.bytes());
    // Starts non-empty so that reading an empty string has to replace the old text.
    std::string text = "old";
    Bytes bytes;
    double back = 0;
    readSizedString(r, text);
    EXPECT_EQ(text, "");
    readSizedBuffer(r, bytes);
    EXPECT_EQ(bytes, (Bytes{1, 2, 3, 4, 5}));
    readValue(r, &back);
    EXPECT_EQ(back, 2.5);
    readSizedString(r, text);
    EXPECT_EQ(text, std::string("a\0b", 3));
    EXPECT_TRUE(r.endOfStream());

    // The same through the adaptor.
    Bytes target;
    BufferStreamAdaptor a(target);
    // The helpers return the stream they were given, so calls can be nested; the inner one runs
    // first and "x" precedes "yz".
    writeSizedString(writeSizedString(a, "x"), "yz");
    std::string x, yz;
    readSizedString(readSizedString(a, x), yz);
    EXPECT_EQ(x + yz, "xyz");
}

TEST(StreamTransfer, ShortAndHostileReadsFailWithoutAllocating)
{
    const Bytes lengthTenSixBytes{10, 0, 0, 0, 1, 2, 3, 4, 5, 6};
    const Bytes hugeLength{0xFF, 0xFF, 0xFF, 0xFF, 1, 2};
    const Bytes shortLength{3, 0};
    // The inputs declare ten bytes with six present, 0xFFFFFFFF with two present, and a length
    // field that is itself cut after two bytes.
    for (const Bytes& input : {lengthTenSixBytes, hugeLength, shortLength}) {
        MemoryReadStream r(input);
        Bytes bytes{42};
        EXPECT_EQ(errorOf([&] { readSizedBuffer(r, bytes); }), "failed to exactly read stream to buffer");
        EXPECT_EQ(bytes, Bytes{42}); // untouched: the length was checked first
        MemoryReadStream r2(input);
        std::string text = "keep";
        EXPECT_EQ(errorOf([&] { readSizedString(r2, text); }), "failed to exactly read stream to buffer");
        EXPECT_EQ(text, "keep");
    }
    // A stream of unknown length grows the target only as far as data arrive.
    UnsizedStream unsized(hugeLength);
    Bytes bytes;
    EXPECT_EQ(errorOf([&] { readSizedBuffer(unsized, bytes); }), "failed to exactly read stream to buffer");
    UnsizedStream exact(Bytes{2, 0, 0, 0, 7, 8});
    readSizedBuffer(exact, bytes);
    EXPECT_EQ(bytes, (Bytes{7, 8}));
}

TEST(StreamTransfer, NullAddressesAndUnwritableStreams)
{
    MemoryWriteStream w;
    EXPECT_EQ(errorOf([&] { writeExact(w, nullptr, 3); }), "can not exactly write NULL to stream");
    EXPECT_EQ(errorOf([&] { writeValue<int>(w, nullptr); }), "can not exactly write NULL to stream");
    // A null address is accepted when there is nothing to write.
    EXPECT_NO_THROW(writeExact(w, nullptr, 0));
    MemoryReadStream r(Bytes{1, 2, 3, 4});
    EXPECT_EQ(errorOf([&] { readExact(r, nullptr, 2); }), "can not exactly read stream to NULL");
    // The read stream refuses writes with -1, and the helper reports this as a failed exact write.
    EXPECT_EQ(errorOf([&] { writeSizedString(r, "abc"); }), "failed to exactly write buffer to stream");
}
