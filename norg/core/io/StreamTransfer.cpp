/*
 * Layers all-or-throw transfers over streams that may move fewer bytes than asked. Sized buffers
 * and strings share one pair of templates, which send a u32 length and then the content through
 * the exact functions. A failure therefore surfaces as an exception at any stage, and bytes
 * already moved are not rolled back.
 */
#include "norg/core/io/StreamTransfer.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace norg::system::io {
namespace {

constexpr const char* kShortWrite = "failed to exactly write buffer to stream";
constexpr const char* kShortRead = "failed to exactly read stream to buffer";

// Reads a length-prefixed byte sequence into `target` (a vector or string).
// With the remaining length known, a lying length fails before any
// allocation; otherwise the target grows only as data actually arrive.
template <class Container>
void readSized(IStream& stream, Container& target)
{
    std::uint32_t length = 0;
    readValue(stream, &length);
    // Asked after the prefix is consumed, so the answer covers the content alone. A prefix of 100
    // with 10 bytes left throws below, with the prefix already read.
    const std::uint64_t left = stream.bytesLeft();
    if (left != IStream::kUnknownLength && length > left)
        throw std::runtime_error(kShortRead);
    if (left != IStream::kUnknownLength) {
        target.resize(length);
        if (length > 0)
            readExact(stream, target.data(), length);
        return;
    }
    // Caps what a false length can cost to about one chunk beyond the data received. A length of
    // 2.5 MiB is read in steps of 1, 1 and 0.5 MiB.
    constexpr std::size_t kChunk = std::size_t(1) << 20;
    // Filling a local container keeps the target unchanged if a later chunk fails.
    Container data;
    while (data.size() < length) {
        const std::size_t offset = data.size();
        const std::size_t step = std::min<std::size_t>(kChunk, length - offset);
        data.resize(offset + step);
        readExact(stream, data.data() + offset, step);
    }
    target = std::move(data);
}

template <class Container>
void writeSized(IStream& stream, const Container& source)
{
    // The length travels as u32; a longer source cannot be written faithfully.
    if (source.size() > std::numeric_limits<std::uint32_t>::max())
        throw std::runtime_error(kShortWrite);
    // The check above makes this cast lossless and throws before the prefix is written.
    const auto length = static_cast<std::uint32_t>(source.size());
    writeValue(stream, &length);
    if (length > 0)
        writeExact(stream, source.data(), length);
}

} // namespace

IStream& writeExact(IStream& stream, const void* src, std::size_t n)
{
    // Tested before the pointer, so a null source is accepted when there is nothing to write.
    if (n == 0)
        return stream;
    if (!src)
        throw std::runtime_error("can not exactly write NULL to stream");
    const auto* bytes = static_cast<const std::uint8_t*>(src);
    while (n > 0) {
        const std::size_t step = std::min(n, IStream::kMaxTransfer);
        // The step never exceeds kMaxTransfer, so it fits in int. A short count or -1 is not
        // retried.
        if (stream.write(bytes, step) != static_cast<int>(step))
            throw std::runtime_error(kShortWrite);
        bytes += step;
        n -= step;
    }
    return stream;
}

IStream& readExact(IStream& stream, void* dst, std::size_t n)
{
    if (n == 0)
        return stream;
    if (!dst)
        throw std::runtime_error("can not exactly read stream to NULL");
    auto* bytes = static_cast<std::uint8_t*>(dst);
    while (n > 0) {
        const std::size_t step = std::min(n, IStream::kMaxTransfer);
        // A stream may answer 0 or a partial count when too little remains; either differs from
        // the step and throws. Bytes from earlier steps stay in the destination.
        if (stream.read(bytes, step) != static_cast<int>(step))
            throw std::runtime_error(kShortRead);
        bytes += step;
        n -= step;
    }
    return stream;
}

IStream& writeSizedBuffer(IStream& stream, const std::vector<std::uint8_t>& bytes)
{
    writeSized(stream, bytes);
    return stream;
}

IStream& readSizedBuffer(IStream& stream, std::vector<std::uint8_t>& bytes)
{
    readSized(stream, bytes);
    return stream;
}

IStream& writeSizedString(IStream& stream, const std::string& text)
{
    writeSized(stream, text);
    return stream;
}

IStream& readSizedString(IStream& stream, std::string& text)
{
    readSized(stream, text);
    return stream;
}

} // namespace norg::system::io
