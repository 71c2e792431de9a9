/*
 * Collects written bytes in a vector that is kept longer than the data, with _position marking
 * where the data end and the next write starts.
 */
#include "norg/core/io/MemoryWriteStream.h"

#include <cstring>
#include <new>
#include <stdexcept>

namespace norg::system::io {

MemoryWriteStream::MemoryWriteStream() : _buffer(kInitialLength, 0) {}

int MemoryWriteStream::write(const void* src, std::size_t n)
{
    if (n == 0)
        return 0;
    if (!src)
        return -1;
    if (n > kMaxTransfer)
        n = kMaxTransfer;
    const std::size_t needed = _position + n; // n <= INT_MAX: cannot wrap on 64-bit
    if (_buffer.size() < needed) {
        std::size_t length = std::max(_buffer.size(), kInitialLength);
        // Starting from at least 512, each step adds half: 1000 bytes into a new stream take 512
        // to 768 to 1152.
        while (length < needed)
            length += length / 2;
        try {
            _buffer.resize(length, 0);
        } catch (const std::bad_alloc&) {
            // A second allocation failure reaches the caller, with the data and _position
            // unchanged.
            _buffer.resize(needed + kInitialLength, 0);
        }
    }
    std::memcpy(_buffer.data() + _position, src, n);
    _position += n;
    return static_cast<int>(n);
}

void MemoryWriteStream::seek(int, std::int64_t) { throw std::runtime_error("not supported"); }

std::vector<std::uint8_t> MemoryWriteStream::bytes() const
{
    // Copies only the written part and leaves out the zero padding behind it.
    return std::vector<std::uint8_t>(_buffer.begin(), _buffer.begin() + static_cast<std::ptrdiff_t>(_position));
}

} // namespace norg::system::io
