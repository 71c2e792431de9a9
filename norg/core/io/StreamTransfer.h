#pragma once

#include "norg/core/io/IStream.h"

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace norg::system::io {

// Exact transfers: each moves all of its bytes or throws std::runtime_error
// ("failed to exactly write buffer to stream", "failed to exactly read stream
// to buffer", "can not exactly write NULL to stream", "can not exactly read
// stream to NULL"). The stream keeps what moved before a failure. Each returns
// the stream, so calls chain.

IStream& writeExact(IStream& stream, const void* src, std::size_t n);
IStream& readExact(IStream& stream, void* dst, std::size_t n);

// One plain value as its raw (little-endian) bytes.
template <class T>
IStream& writeValue(IStream& stream, const T* value)
{
    static_assert(std::is_trivially_copyable_v<T>, "writeValue moves plain values only");
    return writeExact(stream, value, sizeof(T));
}

template <class T>
IStream& readValue(IStream& stream, T* value)
{
    static_assert(std::is_trivially_copyable_v<T>, "readValue moves plain values only");
    return readExact(stream, value, sizeof(T));
}

// u32 length (little-endian), then the bytes. Reading checks the length
// against what the stream still holds before allocating; a length beyond it
// fails like a short read and leaves the target unchanged.
IStream& writeSizedBuffer(IStream& stream, const std::vector<std::uint8_t>& bytes);
IStream& readSizedBuffer(IStream& stream, std::vector<std::uint8_t>& bytes);
IStream& writeSizedString(IStream& stream, const std::string& text);
IStream& readSizedString(IStream& stream, std::string& text);

} // namespace norg::system::io
