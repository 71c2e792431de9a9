#include "norg/core/io/MemoryReadStream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace norg::system::io {

MemoryReadStream::MemoryReadStream(const std::vector<std::uint8_t>& bytes)
    : _ownership(Borrowed), _copied(true), _copy(bytes)
{
    _data = _copy.data();
    _size = _copy.size();
}

MemoryReadStream::MemoryReadStream(const void* data, std::size_t size, Ownership ownership)
    : _ownership(ownership), _copied(false), _data(static_cast<const std::uint8_t*>(data)), _size(data ? size : 0)
{
}

MemoryReadStream::~MemoryReadStream()
{
    if (_copied || !_data)
        return;
    // Releases even an empty external buffer: it may still be an allocation.
    if (_ownership == FreeWithFree)
        std::free(const_cast<std::uint8_t*>(_data));
    else if (_ownership == DeleteArray)
        delete[] _data;
}

int MemoryReadStream::read(void* dst, std::size_t n)
{
    const std::size_t k = std::min({n, _size - _position, kMaxTransfer});
    if (k == 0)
        return 0;
    if (!dst)
        return -1;
    std::memcpy(dst, _data + _position, k);
    _position += k;
    return static_cast<int>(k);
}

void MemoryReadStream::seek(int origin, std::int64_t offset)
{
    // Computed in 64 bits (size_t fits in int64 for any real buffer), so large
    // buffers and offsets do not wrap around.
    const auto size = static_cast<std::int64_t>(_size);
    const auto position = static_cast<std::int64_t>(_position);
    std::int64_t target = position;
    switch (origin) {
    case SeekBegin:
        target = offset;
        break;
    case SeekEnd:
        target = offset <= 0 ? size : size - offset; // back from the end
        break;
    case SeekCurrent:
        target = offset > size - position ? size : position + offset;
        break;
    default:
        break;
    }
    _position = static_cast<std::size_t>(std::clamp<std::int64_t>(target, 0, size));
}

} // namespace norg::system::io
