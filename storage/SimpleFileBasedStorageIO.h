#pragma once
// A storage over one local streaming-blocks file (".cvcm").
//
// Writing goes through a ReplacingFile: commit() makes the written bytes the
// target's content in one step that survives a crash or a power cut;
// discard() (or destruction without commit) leaves the target as it was.
// Reading checks every block length against the bytes left in the file.
// Not copyable; one thread at a time.
#include "storage/ReplacingFile.h"
#include "storage/StreamingMapStorageIO.h"

#include <cstdint>
#include <vector>
#include <string>

namespace qz::varnelcore::slam::storage {

class SimpleFileBasedStorageIO : public StreamingMapStorageIO {
public:
    // Nothing is opened yet.
    SimpleFileBasedStorageIO(std::wstring path, bool forWriting);
    ~SimpleFileBasedStorageIO() override;
    SimpleFileBasedStorageIO(const SimpleFileBasedStorageIO&) = delete;
    SimpleFileBasedStorageIO& operator=(const SimpleFileBasedStorageIO&) = delete;

    // Reading: opens the file. Writing: creates the staging file (the target
    // is untouched until commit). Returns whether the file is open; why not:
    // failureText().
    bool open();

    bool write(const void* data, size_t length) override;
    bool read(void* data, size_t length) override;
    bool readBlock(uint8_t head[16], std::vector<uint8_t>& body) override;
    bool appendBlock(std::vector<uint8_t>& out) override;
    LayoutFault checkLayout() override;
    LayoutFault readFault() const override { return _fault; }
    // Closes the file; true in every case.
    bool close() override;
    bool commit() override;
    void discard() override;
    std::string failureText() const override;
    bool notDurable() const override { return _out.notDurable(); }

    const std::wstring& path() const { return _path; }
    bool isForWriting() const { return _forWriting; }
    // The staging file of a pending write when it has a name (empty otherwise).
    const std::string& stagingPath() const { return _out.stagingPath(); }

private:
    std::wstring _path;
    bool _forWriting;
    std::string _target;   // the path as UTF-8 bytes
    ReplacingFile _out;    // writing
    std::string _failure;
    // Reading: the file, its size, the read position and a buffer of the
    // bytes from _bufferStart on.
    int _in = -1;
    uint64_t _size = 0;
    uint64_t _offset = 0;
    std::vector<uint8_t> _buffer;
    uint64_t _bufferStart = 0;
    size_t _bufferLength = 0;
    LayoutFault _fault;  // of the first read that failed

    void closeInput();
    // Records why reading stopped short; the rest of the file counts as read.
    bool readFailed(LayoutFault::Kind kind, uint64_t offset, std::string detail);
};

// The wide path as the UTF-8 bytes the file system takes (ill-formed code points become U+FFFD).
std::string widePathToUtf8(const std::wstring& path);

}  // namespace qz::varnelcore::slam::storage
