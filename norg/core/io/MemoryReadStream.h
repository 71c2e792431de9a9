#pragma once

#include "norg/core/io/IStream.h"

#include <cstdint>
#include <vector>

namespace norg::system::io {

// Seekable read-only stream over a byte range: either its own copy of a byte
// vector, or an external buffer read in place.
class MemoryReadStream : public IStream {
public:
    // Who releases an external buffer when the stream goes.
    enum Ownership : int {
        Borrowed = 0,     // the caller keeps it
        FreeWithFree = 2, // allocated with malloc()
        DeleteArray = 3,  // allocated with new[]
    };

    explicit MemoryReadStream(const std::vector<std::uint8_t>& bytes);
    MemoryReadStream(const void* data, std::size_t size, Ownership ownership = Borrowed);
    ~MemoryReadStream() override;

    MemoryReadStream(const MemoryReadStream&) = delete;
    MemoryReadStream& operator=(const MemoryReadStream&) = delete;

    bool isOpen() const override { return true; }
    bool canRead() const override { return true; }
    bool canWrite() const override { return false; }
    bool canSeek() const override { return true; }
    void close() override {}
    bool endOfStream() const override { return _position >= _size; }
    int read(void* dst, std::size_t n) override;
    int write(const void*, std::size_t) override { return -1; }
    std::size_t tell() const override { return _position; }
    // Clamps the target to [0, size].
    void seek(int origin, std::int64_t offset) override;
    std::uint64_t bytesLeft() const override { return _size - _position; }

    std::size_t size() const { return _size; }

private:
    int _ownership = Borrowed;
    bool _copied = false;
    const std::uint8_t* _data = nullptr;
    std::size_t _size = 0;
    std::vector<std::uint8_t> _copy;
    std::size_t _position = 0;
};

} // namespace norg::system::io
