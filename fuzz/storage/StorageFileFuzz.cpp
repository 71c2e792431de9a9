// Feeds arbitrary bytes to the map file reader as a load session uses it:
// open, the whole-file check, the head and map section, then the block loop.
// A file the check accepts must read back block by block to its exact end.
#include "storage/SimpleFileBasedStorageIO.h"
#include "storage/StreamingBlocks.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace qz::varnelcore::slam::storage;

namespace {

const std::filesystem::path& scratchFile() {
    static const std::filesystem::path p =
        std::filesystem::temp_directory_path() / ("varnel-storage-fuzz-" + std::to_string(::getpid()) + ".cvcm");
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        std::ofstream out(scratchFile(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    SimpleFileBasedStorageIO in(scratchFile().wstring(), false);
    if (!in.open()) std::abort();
    const LayoutFault fault = in.checkLayout();
    const bool accepted = !fault;
    if (accepted != fault.detail.empty()) std::abort();  // a refusal always says why
    if (fault.offset > size) std::abort();              // and where, inside the file

    uint8_t head[kFileHeadSize];
    if (!in.read(head, sizeof head)) {
        if (accepted) std::abort();
        return 0;
    }
    uint64_t consumed = kFileHeadSize;
    std::vector<uint8_t> piece;
    for (uint64_t left = FileHead::decode(head).mapSectionBytes(); left > 0;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, kFilePieceSize));
        piece.resize(n);
        if (!in.read(piece.data(), n)) {
            if (accepted) std::abort();
            return 0;
        }
        left -= n;
        consumed += n;
    }
    uint8_t blockHead[kBlockHeadSize];
    std::vector<uint8_t> body;
    while (in.readBlock(blockHead, body)) {
        if (body.size() != blockBodyLength(blockHead) || body.size() > size) std::abort();
        consumed += kBlockHeadSize + body.size();
    }
    if (accepted && consumed != size) std::abort();
    in.close();
    return 0;
}
