#include "storage/SimpleFileBasedStorageIO.h"

#include "storage/StreamingBlocks.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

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
    : _path(std::move(path)), _forWriting(forWriting), _target(widePathToUtf8(_path)), _out(_target) {}

SimpleFileBasedStorageIO::~SimpleFileBasedStorageIO() { discard(); }

bool SimpleFileBasedStorageIO::open() {
    _failure.clear();
    if (_forWriting) {
        if (_out.isOpen()) return true;
        if (_out.open()) return true;
        _failure = _out.failureText();
        return false;
    }
    if (_in.is_open()) return true;
    if (_target.empty()) return false;
    _in.open(_target, std::ios::in | std::ios::binary);
    if (!_in.is_open()) {
        _failure = "cannot open " + _target + " (" + std::strerror(errno) + ")";
        return false;
    }
    _in.seekg(0, std::ios::end);
    const std::streamoff size = _in.tellg();
    _in.seekg(0, std::ios::beg);
    if (size < 0 || !_in) {
        _failure = "cannot read " + _target;
        _in.close();
        return false;
    }
    _remaining = static_cast<uint64_t>(size);
    return true;
}

bool SimpleFileBasedStorageIO::write(const void* data, size_t length) {
    return _forWriting && _out.write(data, length);
}

bool SimpleFileBasedStorageIO::read(void* data, size_t length) {
    if (_forWriting || !_in.is_open()) return false;
    if (static_cast<uint64_t>(length) > _remaining) {
        // Consume what is left so that the next read fails too.
        _in.seekg(0, std::ios::end);
        _remaining = 0;
        return false;
    }
    _in.read(static_cast<char*>(data), static_cast<std::streamsize>(length));
    const uint64_t got = static_cast<uint64_t>(_in.gcount());
    _remaining -= std::min(got, _remaining);
    return got == length;
}

bool SimpleFileBasedStorageIO::readBlock(uint8_t head[16], std::vector<uint8_t>& body) {
    if (!read(head, 16)) return false;
    const uint32_t length = blockBodyLength(head);
    if (static_cast<uint64_t>(length) > _remaining) {
        // A length beyond the file's end: nothing is allocated, and the rest counts as read.
        _in.seekg(0, std::ios::end);
        _remaining = 0;
        return false;
    }
    body.resize(length);
    return length == 0 || read(body.data(), length);
}

// Walks the frame only (head, the map section's length, every block head):
// the map section is read once, by the load, which tells the user when its
// 2D map cannot be read and pushes the blocks all the same.
LayoutFault SimpleFileBasedStorageIO::checkLayout() {
    using Kind = LayoutFault::Kind;
    if (_forWriting || !_in.is_open()) return {Kind::NotAMapFile, 0, "the map file is not open for reading"};
    const std::streamoff start = _in.tellg();
    const uint64_t size = _remaining;  // from the read position to the end
    auto fault = [&](Kind kind, uint64_t offset, std::string detail) {
        _in.clear();
        _in.seekg(start);
        return LayoutFault{kind, offset, std::move(detail)};
    };
    uint8_t head[kFileHeadSize];
    if (size < kFileHeadSize || !_in.read(reinterpret_cast<char*>(head), kFileHeadSize))
        return fault(Kind::NotAMapFile, 0, "failed to read map header: the file has " + std::to_string(size) + " bytes");
    const FileHead file = FileHead::decode(head);
    const bool knownKind = file.kind == kMapSectionNone || file.kind == kMapSectionComposite;
    uint64_t pos = kFileHeadSize;
    if (file.mapSectionBytes() > size - pos)
        return fault(Kind::CutShort, size,
                     "failed to read map file: the 2D map section of " + std::to_string(file.mapSectionBytes()) +
                         " bytes runs past the end of the file (" + std::to_string(size) + " bytes)");
    pos += file.mapSectionBytes();
    uint64_t blocks = 0;
    // A file of another kind whose very first block does not fit is no map file at all.
    auto broken = [&](std::string detail) {
        return fault(!knownKind && blocks == 0 ? Kind::NotAMapFile : Kind::CutShort, pos, std::move(detail));
    };
    while (pos < size) {
        if (size - pos < kBlockHeadSize)
            return broken("the map file ends inside the head of block " + std::to_string(blocks + 1) + " (offset " +
                          std::to_string(pos) + ")");
        _in.seekg(start + static_cast<std::streamoff>(pos));
        if (!_in.read(reinterpret_cast<char*>(head), kBlockHeadSize)) return fault(Kind::CutShort, pos, "failed to read map file");
        const uint64_t length = blockBodyLength(head);
        if (length > size - pos - kBlockHeadSize)
            return broken("block " + std::to_string(blocks + 1) + " (offset " + std::to_string(pos) + ") announces " +
                          std::to_string(length) + " bytes, more than the map file holds");
        pos += kBlockHeadSize + length;
        ++blocks;
    }
    _in.clear();
    _in.seekg(start);
    if (!_in) return {Kind::CutShort, 0, "failed to read map file"};
    return {};
}

bool SimpleFileBasedStorageIO::close() {
    if (_in.is_open()) _in.close();
    return true;
}

bool SimpleFileBasedStorageIO::commit() {
    if (!_forWriting) return true;
    if (_out.commit()) return true;
    _failure = _out.failureText();
    return false;
}

void SimpleFileBasedStorageIO::discard() {
    if (_in.is_open()) _in.close();
    _out.discard();
}

std::string SimpleFileBasedStorageIO::failureText() const { return _failure; }

}  // namespace qz::varnelcore::slam::storage
