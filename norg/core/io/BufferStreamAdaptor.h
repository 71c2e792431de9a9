#pragma once

#include "norg/core/io/IStream.h"

#include <cstdint>
#include <vector>

namespace norg::system::serialization {

// Stream over a caller's byte vector (not owned): writes append to it, reads
// start at its beginning and are all or nothing.
class BufferStreamAdaptor : public io::IStream {
public:
    explicit BufferStreamAdaptor(std::vector<std::uint8_t>& target) : _target(&target) {}

    bool isOpen() const override { return true; }
    bool canRead() const override { return true; }
    bool canWrite() const override { return true; }
    bool canSeek() const override { return false; }
    void close() override {}
    bool endOfStream() const override { return _readPosition >= _target->size(); }
    // Reads n bytes, or nothing (answering 0) when fewer than n remain.
    int read(void* dst, std::size_t n) override;
    int write(const void* src, std::size_t n) override;
    std::size_t tell() const override { return _readPosition; }
    void seek(int origin, std::int64_t offset) override;
    std::uint64_t bytesLeft() const override;

private:
    std::vector<std::uint8_t>* _target;
    std::size_t _readPosition = 0;
};

} // namespace norg::system::serialization
