/*
 * Reads and writes one caller-owned vector: writes go to its end and leave the read position
 * alone, so written bytes can be read back later through the same object.
 */
#include "norg/core/io/BufferStreamAdaptor.h"

#include <cstring>
#include <stdexcept>

namespace norg::system::serialization {

int BufferStreamAdaptor::read(void* dst, std::size_t n)
{
    // The upper bound keeps the count representable in the int result.
    if (n > kMaxTransfer || n > bytesLeft())
        return 0;
    if (n == 0)
        return 0;
    if (!dst)
        return -1;
    std::memcpy(dst, _target->data() + _readPosition, n);
    _readPosition += n;
    return static_cast<int>(n);
}

int BufferStreamAdaptor::write(const void* src, std::size_t n)
{
    if (n == 0)
        return 0;
    if (!src)
        return -1;
    if (n > kMaxTransfer)
        n = kMaxTransfer;
    const auto* bytes = static_cast<const std::uint8_t*>(src);
    _target->insert(_target->end(), bytes, bytes + n);
    return static_cast<int>(n);
}

void BufferStreamAdaptor::seek(int, std::int64_t) { throw std::runtime_error("not supported"); }

std::uint64_t BufferStreamAdaptor::bytesLeft() const
{
    // The owner may shrink the vector between calls; without this test the unsigned subtraction
    // would wrap to a huge count.
    return _readPosition >= _target->size() ? 0 : _target->size() - _readPosition;
}

} // namespace norg::system::serialization
