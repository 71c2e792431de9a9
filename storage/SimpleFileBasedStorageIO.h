#pragma once
// A storage over one local streaming-blocks file (".cvcm").
//
// Writing goes to a fresh temporary file beside the target; commit() renames
// it over the target, discard() (or destruction without commit) removes it.
// So a save that fails, or is stopped, leaves the user's previous file as it
// was. Reading checks every block length against the bytes left in the file.
#include "storage/StreamingMapStorageIO.h"

#include <cstdint>
#include <fstream>
#include <string>

namespace qz::varnelcore::slam::storage {

class SimpleFileBasedStorageIO : public StreamingMapStorageIO {
public:
    // Nothing is opened yet.
    SimpleFileBasedStorageIO(std::wstring path, bool forWriting);
    ~SimpleFileBasedStorageIO() override;
    SimpleFileBasedStorageIO(const SimpleFileBasedStorageIO&) = delete;
    SimpleFileBasedStorageIO& operator=(const SimpleFileBasedStorageIO&) = delete;

    // Reading: opens the file. Writing: creates the temporary file (the
    // target is untouched until commit). Returns whether the file is open.
    bool open();

    bool write(const void* data, size_t length) override;
    bool read(void* data, size_t length) override;
    bool readBlock(uint8_t head[16], std::vector<uint8_t>& body) override;
    // Closes the file; true in every case.
    bool checkLayout(std::string& errorText) override;
    bool close() override;
    bool commit() override;
    void discard() override;

    const std::wstring& path() const { return _path; }
    bool isForWriting() const { return _forWriting; }
    // The staging file while a write is pending (empty otherwise).
    const std::string& stagingPath() const { return _staging; }

private:
    std::fstream _stream;
    std::wstring _path;
    bool _forWriting;
    std::string _target;   // the path as UTF-8 bytes
    std::string _staging;  // temporary file of a pending write
    bool _writeFailed = false;
    uint64_t _remaining = 0;  // reading: bytes not yet read
};

// The wide path as the UTF-8 bytes the file system takes (ill-formed code points become U+FFFD).
std::string widePathToUtf8(const std::wstring& path);

}  // namespace qz::varnelcore::slam::storage
