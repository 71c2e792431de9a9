#pragma once
// Stream, string and compression routines the composite map writer and
// reader share. Every length is checked before it is used.
#include "norg/core/CoreTypes.h"
#include "norg/core/io/IStream.h"
#include "norg/robot_platforms/objects/CompositeMapFormat.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace norg::robot_platforms::objects {

// Runs `action`; any exception becomes false with its text in errorText (the
// SDK exception's full text, what() otherwise, or "Unknown Exception.").
template <typename Action>
bool runReportingFailure(std::string& errorText, Action&& action) {
    try {
        action();
        errorText.clear();
        return true;
    } catch (const system::detail::ExceptionBase& e) {
        errorText = e.toString();
    } catch (const std::exception& e) {
        errorText = e.what();
    } catch (...) {
        errorText = "Unknown Exception.";
    }
    return false;
}

class CompositeMapRwImplBase {
public:
    using Bytes = std::vector<std::uint8_t>;

    // Writing.
    static void exactWrite(system::io::IStream& stream, const void* data, std::size_t length, const char* errorName);
    // Throws "Utf8StringTooLong" above 65535 bytes.
    static void serializeStrAppToMem(Bytes& out, const std::string& text);
    template <typename T>
    static void appendNum(Bytes& out, T value) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
        out.insert(out.end(), p, p + sizeof(T));
    }
    // Stores value at out and moves out past it; the caller has sized the buffer.
    template <typename T>
    static void putNum(std::uint8_t*& out, T value) {
        std::memcpy(out, &value, sizeof(T));
        out += sizeof(T);
    }
    // 0 none (absent, "" or "no_compression"), 1 "rle", -1 anything else.
    static int compressionTypeOf(const core::Metadata& metadata);
    // Throws "CompressTypeNotSupported" for a type other than RLE.
    static void doCompressAppend(int type, Bytes& out, const std::uint8_t* data, std::uint32_t length);

    // Reading.
    static void exactRead(system::io::IStream& stream, void* data, std::size_t length, const char* errorName);
    // Reads `length` bytes into out (resized); checks the stream's known
    // remaining length before allocating, else grows in bounded steps.
    static void readSized(system::io::IStream& stream, Bytes& out, std::uint64_t length, const char* errorName);
    static const std::uint8_t* deserializeStrFromMem(std::string& out, const std::uint8_t* pos, const std::uint8_t* end);
    template <typename T>
    static const std::uint8_t* deserializeNumValFromMem_T(const std::uint8_t* pos, const std::uint8_t* end, T& out,
                                                         const char* errorName) {
        if (std::size_t(end - pos) < sizeof(T)) throw CompositeMapException(errorName, __FILE__, __func__, __LINE__);
        std::memcpy(&out, pos, sizeof(T));
        return pos + sizeof(T);
    }

protected:
    // Type 0: the stored body itself; 1: the unpacked body ("failed to RLEDecode()" when not a block).
    const Bytes& doDecompressAppend(const Bytes& stored, int type);

    Bytes _unpacked;
};

}  // namespace norg::robot_platforms::objects
