#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

namespace norg::system::io {

// The SDK's byte stream. read/write answer the number of bytes moved (-1 when
// the stream cannot read or write at all); callers treat any count other than
// the one asked for as a failure. One call moves at most kMaxTransfer bytes.
class IStream {
public:
    // Seek origins: 0 from the start, 1 back from the end (the offset counts
    // towards the start), 2 from the current position.
    enum SeekOrigin : int { SeekBegin = 0, SeekEnd = 1, SeekCurrent = 2 };

    static constexpr std::size_t kMaxTransfer = static_cast<std::size_t>(std::numeric_limits<int>::max());
    static constexpr std::uint64_t kUnknownLength = std::numeric_limits<std::uint64_t>::max();

    virtual ~IStream() = default;

    virtual bool isOpen() const = 0;
    virtual bool canRead() const = 0;
    virtual bool canWrite() const = 0;
    virtual bool canSeek() const = 0;
    virtual void close() = 0;
    virtual bool endOfStream() const = 0;
    virtual int read(void* dst, std::size_t n) = 0;
    virtual int write(const void* src, std::size_t n) = 0;
    virtual std::size_t tell() const = 0;
    virtual void seek(int origin, std::int64_t offset) = 0;

    // Bytes that a reader can still get, or kUnknownLength. Lets readers check
    // a length read from the data before they allocate for it.
    virtual std::uint64_t bytesLeft() const { return kUnknownLength; }
};

} // namespace norg::system::io
