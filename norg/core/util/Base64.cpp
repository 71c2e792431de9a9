/*
 * Converts between bytes and base64 text, four symbols of 6 bits for three bytes. Decoding strips
 * the padding, checks every symbol against a table built at compile time, and only then sizes the
 * output and unpacks it, so a failure leaves the output empty.
 */
#include "norg/core/util/Base64.h"

#include <array>

namespace norg::system::util {
namespace {

constexpr std::int8_t kInvalid = -1;

constexpr std::array<std::int8_t, 256> makeDecodeTable()
{
    std::array<std::int8_t, 256> table{};
    for (auto& v : table)
        v = kInvalid;
    for (int i = 0; i < 26; ++i) {
        table['A' + i] = static_cast<std::int8_t>(i);
        table['a' + i] = static_cast<std::int8_t>(26 + i);
    }
    for (int i = 0; i < 10; ++i)
        table['0' + i] = static_cast<std::int8_t>(52 + i);
    // Both alphabets share the values 62 and 63, so a text may even mix them.
    table['+'] = table['-'] = 62;
    table['/'] = table['_'] = 63;
    return table;
}

constexpr auto kDecode = makeDecodeTable();
constexpr char kEncode[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

} // namespace

bool base64Decode(const char* text, std::size_t length, std::vector<std::uint8_t>& out)
{
    out.clear();
    if (!text || length == 0)
        return false;

    std::size_t symbols = length;
    // "TQ==" is reduced to two symbols. In "TQ=", of length 3, the '=' stays and fails the symbol
    // check below.
    if (length % 4 == 0) {
        for (int pad = 0; pad < 2 && symbols > 0 && text[symbols - 1] == '='; ++pad)
            --symbols;
    }
    const std::size_t rest = symbols % 4;
    // One leftover symbol holds 6 bits, too few for a byte.
    if (rest == 1)
        return false;
    for (std::size_t i = 0; i < symbols; ++i) {
        // The cast keeps the index within 0 to 255 where char is signed.
        if (kDecode[static_cast<std::uint8_t>(text[i])] == kInvalid)
            return false;
    }

    // Two leftover symbols give one byte and three give two: 7 symbols make 3 + 2 = 5 bytes.
    out.resize(symbols / 4 * 3 + (rest == 0 ? 0 : rest - 1));
    const auto value = [&](std::size_t i) {
        return static_cast<std::uint32_t>(kDecode[static_cast<std::uint8_t>(text[i])]);
    };
    std::size_t o = 0;
    std::size_t i = 0;
    for (; i + 4 <= symbols; i += 4) {
        const std::uint32_t bits = value(i) << 18 | value(i + 1) << 12 | value(i + 2) << 6 | value(i + 3);
        out[o++] = static_cast<std::uint8_t>(bits >> 16);
        out[o++] = static_cast<std::uint8_t>(bits >> 8);
        out[o++] = static_cast<std::uint8_t>(bits);
    }
    if (rest >= 2) {
        std::uint32_t bits = value(i) << 18 | value(i + 1) << 12;
        if (rest == 3)
            bits |= value(i + 2) << 6;
        out[o++] = static_cast<std::uint8_t>(bits >> 16);
        if (rest == 3)
            out[o++] = static_cast<std::uint8_t>(bits >> 8);
    }
    return true;
}

std::string base64Encode(const std::uint8_t* data, std::size_t length)
{
    std::string text;
    if (!data || length == 0)
        return text;
    // Rounds up to whole groups: 4 bytes need 8 characters.
    text.reserve((length + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const std::uint32_t bits = std::uint32_t(data[i]) << 16 | std::uint32_t(data[i + 1]) << 8 | data[i + 2];
        text += kEncode[bits >> 18 & 63];
        text += kEncode[bits >> 12 & 63];
        text += kEncode[bits >> 6 & 63];
        text += kEncode[bits & 63];
    }
    const std::size_t rest = length - i;
    if (rest > 0) {
        // One byte left gives two symbols and "==", two bytes give three symbols and "=".
        std::uint32_t bits = std::uint32_t(data[i]) << 16;
        if (rest == 2)
            bits |= std::uint32_t(data[i + 1]) << 8;
        text += kEncode[bits >> 18 & 63];
        text += kEncode[bits >> 12 & 63];
        text += rest == 2 ? kEncode[bits >> 6 & 63] : '=';
        text += '=';
    }
    return text;
}

} // namespace norg::system::util
