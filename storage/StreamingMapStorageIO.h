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

    // Reading: checks the whole layout (head, map section, every block
    // length, the last block ending at the end, a 2D map section that parses)
    // before anything is sent, and
    // leaves the read position where it was. False with a reason in
    // errorText. A storage that cannot look ahead accepts.
    virtual bool checkLayout(std::string& errorText) {
        errorText.clear();
        return true;
    }

    // Make what was written the storage's content. False: the previous content stays.
    virtual bool commit() { return true; }
    // Throw away what was written; the previous content stays.
    virtual void discard() {}
};

}  // namespace qz::varnelcore::slam::storage
