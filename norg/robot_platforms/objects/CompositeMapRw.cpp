/*
 * Moves byte blocks between memory and a stream in bounded transfers, and packs strings and RLE
 * bodies for the map sections. Failures surface as exceptions carrying the caller's error name, so
 * callers need no return codes. Fixed-size and sized reads both end in the same transfer loop,
 * while the memory parser hands back an advanced position for the next call. Unpacked bodies land
 * in one member buffer that later calls reuse.
 */
#include "norg/robot_platforms/objects/CompositeMapRw.h"

#include "norg/core/util/Rle.h"

#include <algorithm>

namespace norg::robot_platforms::objects {

namespace {
// Largest step a read of unknown remaining length grows its buffer by.
constexpr std::size_t kReadStep = 1 << 20;
}  // namespace

void CompositeMapRwImplBase::exactWrite(system::io::IStream& stream, const void* data, std::size_t length,
                                        const char* errorName) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (length > 0) {
        // Each transfer is capped at kMaxTransfer, and a short one counts as failure instead of
        // being retried. A zero length leaves the stream untouched.
        const std::size_t n = std::min(length, system::io::IStream::kMaxTransfer);
        if (stream.write(p, n) != int(n)) NORG_CVCM_THROW(errorName);
        p += n;
        length -= n;
    }
}

void CompositeMapRwImplBase::serializeStrAppToMem(Bytes& out, const std::string& text) {
    // The length prefix is 16 bits wide, so the check has to precede the cast. "ab" takes four
    // bytes: a two-byte 2, then the letters.
    if (text.size() > kMaxString) NORG_CVCM_THROW("Utf8StringTooLong");
    appendNum(out, std::uint16_t(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

int CompositeMapRwImplBase::compressionTypeOf(const core::Metadata& metadata) {
    const auto it = metadata.find("compression");
    if (it == metadata.end() || it->second.empty() || it->second == "no_compression") return kNoCompression;
    return it->second == "rle" ? kRleCompression : kUnsupportedCompression;
}

void CompositeMapRwImplBase::doCompressAppend(int type, Bytes& out, const std::uint8_t* data, std::uint32_t length) {
    if (type != kRleCompression) NORG_CVCM_THROW("CompressTypeNotSupported");
    system::util::rleEncode(data, length, out);
}

void CompositeMapRwImplBase::exactRead(system::io::IStream& stream, void* data, std::size_t length, const char* errorName) {
    auto* p = static_cast<std::uint8_t*>(data);
    while (length > 0) {
        const std::size_t n = std::min(length, system::io::IStream::kMaxTransfer);
        if (stream.read(p, n) != int(n)) NORG_CVCM_THROW(errorName);
        p += n;
        length -= n;
    }
}

void CompositeMapRwImplBase::readSized(system::io::IStream& stream, Bytes& out, std::uint64_t length,
                                       const char* errorName) {
    out.clear();
    const std::uint64_t left = stream.bytesLeft();
    if (left != system::io::IStream::kUnknownLength) {
        // Comparing before the resize keeps a corrupt length from causing a huge allocation.
        if (length > left) NORG_CVCM_THROW(errorName);
        out.resize(std::size_t(length));
        exactRead(stream, out.data(), out.size(), errorName);
        return;
    }
    // Unknown length: the buffer grows only as the bytes actually arrive.
    while (out.size() < length) {
        const std::size_t at = out.size();
        // For a claimed length of 2.5 MiB the steps are 1, 1 and 0.5 MiB. If the stream ends after
        // ten bytes, only the first step has been allocated.
        const std::size_t n = std::size_t(std::min<std::uint64_t>(length - at, kReadStep));
        out.resize(at + n);
        exactRead(stream, out.data() + at, n, errorName);
    }
}

const std::uint8_t* CompositeMapRwImplBase::deserializeStrFromMem(std::string& out, const std::uint8_t* pos,
                                                                  const std::uint8_t* end) {
    std::uint16_t length = 0;
    pos = deserializeNumValFromMem_T(pos, end, length, "ReadUtf8StringLenFailed");
    // The subtraction relies on pos not lying past end, which holds as long as callers pass on the
    // returned positions.
    if (std::size_t(end - pos) < length) NORG_CVCM_THROW("ReadUtf8StringContentFailed");
    out.assign(reinterpret_cast<const char*>(pos), length);
    return pos + length;
}

const CompositeMapRwImplBase::Bytes& CompositeMapRwImplBase::doDecompressAppend(const Bytes& stored, int type) {
    // The result refers either to the caller's bytes or to _unpacked, so it stays valid only while
    // stored lives and until the next unpacking call. Any nonzero type is decoded as RLE, so
    // callers must sort out unsupported types first.
    if (type == kNoCompression) return stored;
    _unpacked.clear();
    // The announced length is bounded by what the body can produce before anything is allocated.
    if (!system::util::rleDecodeToVector(stored.data(), stored.size(), _unpacked)) NORG_CVCM_THROW("failed to RLEDecode()");
    return _unpacked;
}

}  // namespace norg::robot_platforms::objects
