#pragma once
// The storage a map session reads (load) or writes (save).
//
// A writing storage may stage its bytes apart from the user's data: the
// session's owner calls commit() only when the whole session succeeded and
// discard() otherwise, so a failed save never replaces what was there before.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qz::varnelcore::slam::storage {

// What a layout check found wrong with a file.
struct LayoutFault {
    enum class Kind : uint8_t { None, NotAMapFile, CutShort, Unreadable };
    Kind kind = Kind::None;
    uint64_t offset = 0;  // CutShort: where the part that does not fit begins; Unreadable: where reading failed
    std::string detail;   // in words, for the log

    explicit operator bool() const { return kind != Kind::None; }
};

class StreamingMapStorageIO {
public:
    virtual ~StreamingMapStorageIO() = default;
    virtual bool write(const void* data, size_t length) = 0;
    // True only when exactly length bytes were read.
    virtual bool read(void* data, size_t length) = 0;
    // One block: the 16-byte head, then the body whose length is the u32 at
    // offset 8 of the head. False when the head or the body is cut short.
    virtual bool readBlock(uint8_t head[16], std::vector<uint8_t>& body) = 0;
    virtual bool close() = 0;
    // One block as readBlock reads it, its head and body appended to `out`
    // (a load's push batch) without a copy in between. False (with `out` as
    // it was) when the block is cut short.
    virtual bool appendBlock(std::vector<uint8_t>& out) {
        uint8_t head[16];
        std::vector<uint8_t> body;
        if (!readBlock(head, body)) return false;
        out.insert(out.end(), head, head + sizeof head);
        out.insert(out.end(), body.begin(), body.end());
        return true;
    }

    // Reading: checks the file's frame before anything is sent (the head,
    // a map section that fits the file, every block length, the last block
    // ending at the end) and leaves the read position where it was. The map
    // section's content is not looked at: a 2D map that cannot be read does
    // not keep the blocks from the device. A storage that cannot look ahead
    // accepts.
    virtual LayoutFault checkLayout() { return {}; }
    // Why a read, readBlock or appendBlock returned false: None when the
    // storage simply ended there (after its last whole block), CutShort when
    // its bytes ran out early (a file shortened after the check), Unreadable
    // when reading failed. Kept until the storage is opened again.
    virtual LayoutFault readFault() const { return {}; }

    // Make what was written the storage's content. False: the previous content stays.
    virtual bool commit() { return true; }
    // Throw away what was written; the previous content stays.
    virtual void discard() {}
    // Why the last open or commit failed, in words (empty when it did not).
    virtual std::string failureText() const { return {}; }
    // After a commit that succeeded: the content is in place, but the disk
    // did not confirm it, so it may not survive a power cut.
    virtual bool notDurable() const { return false; }
};

}  // namespace qz::varnelcore::slam::storage
