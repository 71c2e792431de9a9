#include "storage/SimpleFileBasedStorageIO.h"

#include "storage/StreamingBlocks.h"

#include "norg/core/io/MemoryReadStream.h"
#include "norg/robot_platforms/objects/CompositeMapReader.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace qz::varnelcore::slam::storage {

namespace {

void appendUtf8(std::string& out, uint32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// A new, exclusively created file beside the target; empty on failure.
std::string createStagingFile(const std::string& target) {
    static std::atomic<uint32_t> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = target + ".partial-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
        if (errno != EEXIST) return {};
    }
    return {};
}

}  // namespace

std::string widePathToUtf8(const std::wstring& path) {
    std::string out;
    out.reserve(path.size());
    if constexpr (sizeof(wchar_t) == 4) {
        for (wchar_t c : path) appendUtf8(out, static_cast<uint32_t>(c));
    } else {
        for (size_t i = 0; i < path.size(); ++i) {
            uint32_t c = static_cast<uint16_t>(path[i]);
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < path.size()) {
                const uint32_t low = static_cast<uint16_t>(path[i + 1]);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                    ++i;
                }
            }
            appendUtf8(out, c);
        }
    }
    return out;
}

SimpleFileBasedStorageIO::SimpleFileBasedStorageIO(std::wstring path, bool forWriting)
    : _path(std::move(path)), _forWriting(forWriting), _target(widePathToUtf8(_path)) {}

SimpleFileBasedStorageIO::~SimpleFileBasedStorageIO() { discard(); }

bool SimpleFileBasedStorageIO::open() {
    if (_stream.is_open()) return true;
    if (_target.empty()) return false;
    if (_forWriting) {
        if (_staging.empty()) _staging = createStagingFile(_target);
        if (_staging.empty()) return false;
        _writeFailed = false;
        _stream.open(_staging, std::ios::out | std::ios::binary | std::ios::trunc);
        return _stream.is_open();
    }
    _stream.open(_target, std::ios::in | std::ios::binary);
    if (!_stream.is_open()) return false;
    _stream.seekg(0, std::ios::end);
    const std::streamoff size = _stream.tellg();
    _stream.seekg(0, std::ios::beg);
    if (size < 0 || !_stream) {
        _stream.close();
        return false;
    }
    _remaining = static_cast<uint64_t>(size);
    return true;
}

bool SimpleFileBasedStorageIO::write(const void* data, size_t length) {
    if (!_forWriting || !_stream.is_open()) return false;
    _stream.write(static_cast<const char*>(data), static_cast<std::streamsize>(length));
    const bool ok = !_stream.fail() && !_stream.bad();
    if (!ok) _writeFailed = true;
    return ok;
}

bool SimpleFileBasedStorageIO::read(void* data, size_t length) {
    if (_forWriting || !_stream.is_open()) return false;
    if (static_cast<uint64_t>(length) > _remaining) {
        // Consume what is left so that the next read fails too.
        _stream.seekg(0, std::ios::end);
        _remaining = 0;
        return false;
    }
    _stream.read(static_cast<char*>(data), static_cast<std::streamsize>(length));
    const uint64_t got = static_cast<uint64_t>(_stream.gcount());
    _remaining -= std::min(got, _remaining);
    return got == length;
}

bool SimpleFileBasedStorageIO::readBlock(uint8_t head[16], std::vector<uint8_t>& body) {
    if (!read(head, 16)) return false;
    uint32_t length = 0;
    std::memcpy(&length, head + 8, sizeof(length));  // little-endian host
    if (static_cast<uint64_t>(length) > _remaining) {
        // A length beyond the file's end: nothing is allocated, and the rest counts as read.
        _stream.seekg(0, std::ios::end);
        _remaining = 0;
        return false;
    }
    body.resize(length);
    return length == 0 || read(body.data(), length);
}

namespace {

// Reads the map section (the stream stands at its start) and parses it, so a
// load never sends a device the blocks of a file whose 2D map is damaged.
bool mapSectionReadable(std::fstream& stream, uint64_t length, std::string& why) {
    std::vector<uint8_t> bytes;
    for (uint64_t left = length; left > 0;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, kFilePieceSize));
        const size_t at = bytes.size();
        bytes.resize(at + n);
        if (!stream.read(reinterpret_cast<char*>(bytes.data() + at), static_cast<std::streamsize>(n))) {
            why = "failed to read map file";
            return false;
        }
        left -= n;
    }
    norg::system::io::MemoryReadStream in(bytes);
    norg::robot_platforms::objects::CompositeMapReader reader;
    return reader.loadFromStream(why, in) != nullptr;
}

}  // namespace

bool SimpleFileBasedStorageIO::checkLayout(std::string& errorText) {
    errorText.clear();
    if (_forWriting || !_stream.is_open()) {
        errorText = "the map file is not open for reading";
        return false;
    }
    const std::streamoff start = _stream.tellg();
    const uint64_t size = _remaining;  // from the read position to the end
    auto fail = [&](std::string text) {
        errorText = std::move(text);
        _stream.clear();
        _stream.seekg(start);
        return false;
    };
    uint8_t head[kFileHeadSize];
    if (size < kFileHeadSize || !_stream.read(reinterpret_cast<char*>(head), kFileHeadSize))
        return fail("failed to read map header");
    const FileHead file = FileHead::decode(head);
    uint64_t pos = kFileHeadSize;
    if (file.mapSectionBytes() > size - pos) return fail("failed to read map file");
    if (std::string why; file.mapSectionBytes() > 0 && !mapSectionReadable(_stream, file.mapSectionBytes(), why))
        return fail("the map file's 2D map is damaged: " + why);
    pos += file.mapSectionBytes();
    uint64_t blocks = 0;
    while (pos < size) {
        if (size - pos < kBlockHeadSize)
            return fail("the map file ends inside the head of block " + std::to_string(blocks + 1) + " (offset " +
                        std::to_string(pos) + ")");
        _stream.seekg(start + static_cast<std::streamoff>(pos));
        if (!_stream.read(reinterpret_cast<char*>(head), kBlockHeadSize)) return fail("failed to read map file");
        const uint64_t length = blockBodyLength(head);
        if (length > size - pos - kBlockHeadSize)
            return fail("block " + std::to_string(blocks + 1) + " (offset " + std::to_string(pos) + ") announces " +
                        std::to_string(length) + " bytes, more than the map file holds");
        pos += kBlockHeadSize + length;
        ++blocks;
    }
    _stream.clear();
    _stream.seekg(start);
    if (!_stream) {
        errorText = "failed to read map file";
        return false;
    }
    return true;
}

bool SimpleFileBasedStorageIO::close() {
    if (_stream.is_open()) {
        if (_forWriting) {
            _stream.flush();
            if (_stream.fail() || _stream.bad()) _writeFailed = true;
        }
        _stream.close();
        if (_forWriting && _stream.fail()) _writeFailed = true;
    }
    return true;
}

bool SimpleFileBasedStorageIO::commit() {
    if (!_forWriting) return true;
    if (_staging.empty()) return false;
    close();
    if (_writeFailed || std::rename(_staging.c_str(), _target.c_str()) != 0) {
        discard();
        return false;
    }
    _staging.clear();
    return true;
}

void SimpleFileBasedStorageIO::discard() {
    if (_stream.is_open()) _stream.close();
    if (!_staging.empty()) {
        std::remove(_staging.c_str());
        _staging.clear();
    }
}

}  // namespace qz::varnelcore::slam::storage
