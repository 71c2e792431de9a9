#pragma once

#include "norg/core/io/IStream.h"

#include <cstdint>
#include <vector>

namespace norg::system::io {

// Write-only stream over a growing buffer. The buffer starts as 512 zero
// bytes and grows by half its length at a time; the data are its first
// tell() bytes.
class MemoryWriteStream : public IStream {
public:
    static constexpr std::size_t kInitialLength = 512;

    MemoryWriteStream();

    bool isOpen() const override { return true; }
    bool canRead() const override { return false; }
    bool canWrite() const override { return true; }
    bool canSeek() const override { return false; }
    void close() override {}
    bool endOfStream() const override { return true; }
    int read(void*, std::size_t) override { return -1; }
    int write(const void* src, std::size_t n) override;
    std::size_t tell() const override { return _position; }
    void seek(int origin, std::int64_t offset) override;
    std::uint64_t bytesLeft() const override { return 0; }

    // The allocated buffer (longer than the data) and the data themselves.
    const std::vector<std::uint8_t>& buffer() const { return _buffer; }
    const std::uint8_t* data() const { return _buffer.data(); }
    std::size_t size() const { return _position; }
    std::vector<std::uint8_t> bytes() const;

private:
    std::vector<std::uint8_t> _buffer;
    std::size_t _position = 0;
};

} // namespace norg::system::io
