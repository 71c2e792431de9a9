// Feeds untrusted bytes to the SDK core's decoders: base64, RLE and the sized
// stream readers. The first byte picks the decoder; the rest is its input.
#include "norg/core/io/BufferStreamAdaptor.h"
#include "norg/core/io/MemoryReadStream.h"
#include "norg/core/io/StreamTransfer.h"
#include "norg/core/util/Base64.h"
#include "norg/core/util/Rle.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <stdexcept>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace norg::system;

void fuzzBase64(const std::uint8_t* data, std::size_t size)
{
    Bytes decoded;
    // Text the decoder refuses ends the run quietly; only decoded bytes go on to the round trip.
    if (!util::base64Decode(reinterpret_cast<const char*>(data), size, decoded))
        return;
    // Whatever decodes must survive an encode/decode round trip.
    const std::string text = util::base64Encode(decoded.data(), decoded.size());
    Bytes again;
    // Empty output is exempt, so nothing is demanded of how the decoder treats the text encoded
    // from zero bytes.
    if (!decoded.empty() && (!util::base64Decode(text.data(), text.size(), again) || again != decoded))
        std::abort();
}

void fuzzRle(const std::uint8_t* data, std::size_t size)
{
    // An exactly sized copy, so that any read past the input is caught.
    const std::unique_ptr<std::uint8_t[]> input(new std::uint8_t[size ? size : 1]);
    if (size)
        std::memcpy(input.get(), data, size);

    Bytes out;
    const bool whole = util::rleDecodeToVector(input.get(), size, out);

    // Goes in as the capacity of small and, after RleBufferTooSmall, is taken as the size needed.
    // If the input expands to 100 bytes, the call with 64 fails, length must come back as 100, and
    // the retry below must succeed.
    std::uint32_t length = 64;
    Bytes small(length);
    const int result = util::rleDecode(input.get(), size, small.data(), &length);
    // The 1 MiB cap keeps a short input that claims a huge output from making the harness allocate
    // it.
    if (result == util::RleBufferTooSmall && length <= (1u << 20)) {
        Bytes fits(length);
        if (util::rleDecode(input.get(), size, fits.data(), &length) != util::RleDecoded)
            std::abort();
        if (whole && fits != out)
            std::abort();
    } else if (result == util::RleDecoded && whole) {
        // small is still 64 bytes long, so only its first out.size() bytes are compared.
        if (!std::equal(out.begin(), out.end(), small.begin()))
            std::abort();
    }
}

void readEverything(io::IStream& stream)
{
    try {
        // At most 64 rounds, so the loop ends even if a stream never reports its end.
        for (int i = 0; i < 64 && !stream.endOfStream(); ++i) {
            Bytes buffer;
            std::string text;
            std::uint16_t value = 0;
            io::readSizedBuffer(stream, buffer);
            io::readSizedString(stream, text);
            io::readValue(stream, &value);
        }
    } catch (const std::runtime_error&) {
        // short or lying input: the expected way out
    }
}

void fuzzStreams(const std::uint8_t* data, std::size_t size)
{
    io::MemoryReadStream borrowed(data, size);
    readEverything(borrowed);

    Bytes copy(data, data + size);
    serialization::BufferStreamAdaptor adaptor(copy);
    readEverything(adaptor);

    // The offset takes four bytes. data[0] serves twice, as the seek mode (0 to 3) and as the
    // offset's first byte, and the offset may be negative.
    if (size >= 4) {
        io::MemoryReadStream seeking(copy);
        std::int32_t offset = 0;
        std::memcpy(&offset, data, 4);
        seeking.seek(data[0] % 4, offset);
        // Whatever the seek did, the position may equal the size but not pass it, or the reads
        // that follow would start outside copy.
        if (seeking.tell() > copy.size())
            std::abort();
        readEverything(seeking);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // A first byte of 4 gives 1 and picks RLE. The byte is then dropped, so a decoder can be
    // handed zero bytes.
    const std::uint8_t which = data[0] % 3;
    ++data;
    --size;
    switch (which) {
    case 0:
        fuzzBase64(data, size);
        break;
    case 1:
        fuzzRle(data, size);
        break;
    default:
        fuzzStreams(data, size);
        break;
    }
    return 0;
}
