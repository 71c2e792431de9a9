/*
 * Reads a map file block by block through a buffer, or passes written bytes to a ReplacingFile
 * that holds them until commit. The constructor's flag fixes the direction, and open must succeed
 * before reads can. The reading methods share one position, _offset, and the size taken at
 * opening; lengths are compared with the bytes left between them before memory is sized or filled.
 * The first failed read is kept as the fault and moves the position to the end, so a caller's
 * block loop stops and can then ask why. The layout check uses the same position and puts it back.
 */
#include "storage/SimpleFileBasedStorageIO.h"

#include "storage/StreamingBlocks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qz::varnelcore::slam::storage {

namespace {

// Picks the shortest UTF-8 form by range: U+20AC falls below 0x10000 and becomes E2 82 AC, its top
// 4 bits in the lead byte and 6 bits in each that follows.
void appendUtf8(std::string& out, uint32_t cp) {
    // Surrogates and values above 0x10FFFF have no UTF-8 form, so they are replaced before the
    // length is chosen.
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
    // A 4-byte wchar_t holds a whole code point; a 2-byte one is taken as UTF-16, where a pair of
    // units may make one character.
    if constexpr (sizeof(wchar_t) == 4) {
        for (wchar_t c : path) appendUtf8(out, static_cast<uint32_t>(c));
    } else {
        for (size_t i = 0; i < path.size(); ++i) {
            uint32_t c = static_cast<uint16_t>(path[i]);
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < path.size()) {
                const uint32_t low = static_cast<uint16_t>(path[i + 1]);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A surrogate
                    // without its partner skips this and becomes U+FFFD in appendUtf8.
                    c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                    ++i;
                }
            }
            appendUtf8(out, c);
        }
    }
    return out;
}

// The initialisers depend on the declaration order in the class: _target is built from _path,
// since the parameter has been moved from, and _out from _target.
SimpleFileBasedStorageIO::SimpleFileBasedStorageIO(std::wstring path, bool forWriting)
    : _path(std::move(path)), _forWriting(forWriting), _target(widePathToUtf8(_path)), _out(_target) {}

SimpleFileBasedStorageIO::~SimpleFileBasedStorageIO() { discard(); }

// Opening again while open succeeds and keeps the read position.
bool SimpleFileBasedStorageIO::open() {
    _failure.clear();
    if (_forWriting) {
        if (_out.isOpen()) return true;
        if (_out.open()) return true;
        _failure = _out.failureText();
        return false;
    }
    if (_in >= 0) return true;
    if (_target.empty()) {
        _failure = "no file name";
        return false;
    }
    _in = ::open(_target.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    // A directory can be opened read-only, so the descriptor's type is checked too; anything but a
    // regular file is refused.
    if (_in < 0 || ::fstat(_in, &st) != 0 || !S_ISREG(st.st_mode)) {
        _failure = "cannot open " + _target + " (" + std::strerror(_in < 0 ? errno : EISDIR) + ")";
        closeInput();
        return false;
    }
    _size = static_cast<uint64_t>(st.st_size);
    _offset = 0;
    _fault = {};
    // An empty window keeps bytes buffered from an earlier opening from being served for this one.
    _bufferStart = _bufferLength = 0;
    return true;
}

bool SimpleFileBasedStorageIO::write(const void* data, size_t length) {
    return _forWriting && _out.write(data, length);
}

// A load reads a head and a body per block, mostly tens of bytes each: they
// are copied out of a buffer that is filled a large piece at a time.
bool SimpleFileBasedStorageIO::readFailed(LayoutFault::Kind kind, uint64_t offset, std::string detail) {
    // Only the first fault is kept; later reads fail as a consequence of it and would hide the
    // cause.
    if (!_fault) _fault = {kind, offset, std::move(detail)};
    _offset = _size;  // what is left counts as read, so the next read fails too
    return false;
}

bool SimpleFileBasedStorageIO::read(void* data, size_t length) {
    if (_forWriting || _in < 0) return false;
    // Subtracting is safe from wrapping because _offset never exceeds _size, whereas _offset +
    // length could wrap.
    if (static_cast<uint64_t>(length) > _size - _offset)
        return readFailed(LayoutFault::Kind::CutShort, _size,
                          "the map file is cut short at byte " + std::to_string(_size));
    auto* out = static_cast<uint8_t*>(data);
    while (length > 0) {
        // A read may straddle the window: with 0x40000 bytes buffered from 0, 16 bytes at 0x3FFF8
        // take 8 here, then the loop refills at 0x40000 for the other 8.
        if (_offset >= _bufferStart && _offset < _bufferStart + _bufferLength) {
            const size_t at = static_cast<size_t>(_offset - _bufferStart);
            const size_t take = std::min(length, _bufferLength - at);
            std::memcpy(out, _buffer.data() + at, take);
            out += take;
            length -= take;
            _offset += take;
            continue;
        }
        // Large reads go straight to the caller's memory.
        const bool direct = length >= kFilePieceSize;
        if (!direct) _buffer.resize(kFilePieceSize);
        // pread takes its offset explicitly, so assigning _offset is all it takes to move the read
        // position. It may return fewer bytes than asked; the loop fetches the rest.
        const ssize_t n = ::pread(_in, direct ? out : _buffer.data(), direct ? length : _buffer.size(), off_t(_offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, because building the message may change errno.
            const int error = errno;
            return readFailed(LayoutFault::Kind::Unreadable, _offset,
                              "the map file could not be read at byte " + std::to_string(_offset) + " (" +
                                  std::strerror(error) + ")");
        }
        if (n == 0) {
            // The file has become shorter since it was opened (and checked).
            struct stat st {};
            // Reports the shortened file's end if it lies before the read position: at 4096 in a
            // file now 1000 bytes long, the fault is at 1000.
            const uint64_t now = ::fstat(_in, &st) == 0 ? std::min<uint64_t>(uint64_t(st.st_size), _offset) : _offset;
            return readFailed(LayoutFault::Kind::CutShort, now, "the map file is cut short at byte " + std::to_string(now));
        }
        if (direct) {
            out += n;
            length -= size_t(n);
            _offset += uint64_t(n);
        } else {
            _bufferStart = _offset;
            _bufferLength = size_t(n);
        }
    }
    return true;
}

// False with no fault recorded means the blocks ended cleanly; readFault tells that from a
// failure. After a failed body read, body already has its new size and its content is not to be
// used.
bool SimpleFileBasedStorageIO::readBlock(uint8_t head[16], std::vector<uint8_t>& body) {
    if (_offset >= _size) return false;  // the end of the blocks
    const uint64_t at = _offset;
    if (!read(head, 16)) return false;
    const uint32_t length = blockBodyLength(head);
    // A length beyond the file's end: nothing is allocated, and the rest counts as read.
    if (static_cast<uint64_t>(length) > _size - _offset)
        return readFailed(LayoutFault::Kind::CutShort, at, "the map file is cut short in the block at byte " + std::to_string(at));
    body.resize(length);
    return length == 0 || read(body.data(), length);
}

// Reads the body straight into its final place. The head goes to a local array first, since its
// length field decides how far out must grow.
bool SimpleFileBasedStorageIO::appendBlock(std::vector<uint8_t>& out) {
    if (_offset >= _size) return false;  // the end of the blocks
    const uint64_t at = _offset;
    const size_t before = out.size();
    uint8_t head[kBlockHeadSize];
    if (!read(head, sizeof head)) return false;
    const uint32_t length = blockBodyLength(head);
    if (static_cast<uint64_t>(length) > _size - _offset)
        return readFailed(LayoutFault::Kind::CutShort, at, "the map file is cut short in the block at byte " + std::to_string(at));
    // With 100 bytes in out and a 40-byte body, out grows to 156: head at 100, body at 116.
    out.resize(before + sizeof head + length);
    std::memcpy(out.data() + before, head, sizeof head);
    if (length > 0 && !read(out.data() + before + sizeof head, length)) {
        out.resize(before);
        return false;
    }
    return true;
}

// Walks the frame only (head, the map section's length, every block head):
// the map section is read once, by the load, which tells the user when its
// 2D map cannot be read and pushes the blocks all the same.
LayoutFault SimpleFileBasedStorageIO::checkLayout() {
    using Kind = LayoutFault::Kind;
    if (_forWriting || _in < 0) return {Kind::NotAMapFile, 0, "the map file is not open for reading"};
    const uint64_t start = _offset;
    const uint64_t size = _size - start;  // from the read position to the end
    // Each exit after this point restores the read position, including after a failed read, which
    // had moved it to the end.
    auto fault = [&](Kind kind, uint64_t offset, std::string detail) {
        _offset = start;
        return LayoutFault{kind, offset, std::move(detail)};
    };
    // A read that fails inside the file's size: an I/O error, or the file shrank meanwhile.
    auto readFault = [&] { return fault(_fault.kind, _fault.offset, _fault.detail); };
    uint8_t head[kFileHeadSize];
    if (size < kFileHeadSize)
        return fault(Kind::NotAMapFile, 0, "failed to read map header: the file has " + std::to_string(size) + " bytes");
    if (!read(head, kFileHeadSize)) return readFault();
    const FileHead file = FileHead::decode(head);
    const bool knownKind = file.kind == kMapSectionNone || file.kind == kMapSectionComposite;
    // Counts from start, not from the beginning of the file, hence start + pos when seeking below.
    uint64_t pos = kFileHeadSize;
    // The length is an arbitrary 64-bit value from the file; adding it to pos before this check
    // could wrap round and appear to fit.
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
        // Jumps over the previous body without copying it; heads of small blocks that lie close
        // together are served from one buffer fill.
        _offset = start + pos;
        if (!read(head, kBlockHeadSize)) return readFault();
        const uint64_t length = blockBodyLength(head);
        // Cannot go below zero, as a whole head is known to fit. With size 100 and pos 16, a body
        // of 68 is the largest accepted and ends the walk exactly at 100.
        if (length > size - pos - kBlockHeadSize)
            return broken("block " + std::to_string(blocks + 1) + " (offset " + std::to_string(pos) + ") announces " +
                          std::to_string(length) + " bytes, more than the map file holds");
        pos += kBlockHeadSize + length;
        ++blocks;
    }
    _offset = start;
    return {};
}

void SimpleFileBasedStorageIO::closeInput() {
    if (_in >= 0) ::close(_in);
    // Marks the descriptor as gone, so repeated calls from close, discard and the destructor do
    // not close it twice.
    _in = -1;
}

// Touches the reading side only: a pending write stays staged until commit or discard.
bool SimpleFileBasedStorageIO::close() {
    closeInput();
    return true;
}

// A reading storage has nothing to put in place, so it reports success.
bool SimpleFileBasedStorageIO::commit() {
    if (!_forWriting) return true;
    if (_out.commit()) return true;
    _failure = _out.failureText();
    return false;
}

void SimpleFileBasedStorageIO::discard() {
    closeInput();
    _out.discard();
}

std::string SimpleFileBasedStorageIO::failureText() const { return _failure; }

}  // namespace qz::varnelcore::slam::storage
