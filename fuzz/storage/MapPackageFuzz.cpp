// Feeds arbitrary bytes to MapPackage::readFromStream (which covers the four
// map forms). A package that reads must write, and its bytes must read back
// and write again to the same bytes.
#include "norg/core/io/MemoryReadStream.h"
#include "norg/core/io/MemoryWriteStream.h"
#include "norg/robot_platforms/detail/MapPackage.h"

#include <cstdint>
#include <cstdlib>

using norg::robot_platforms::detail::objects::MapPackage;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    norg::system::io::MemoryReadStream in(data, size);
    MapPackage package;
    if (!package.readFromStream(in)) return 0;
    norg::system::io::MemoryWriteStream first;
    if (!package.writeToStream(first)) std::abort();
    norg::system::io::MemoryReadStream again(first.data(), first.size());
    MapPackage second;
    if (!second.readFromStream(again)) std::abort();
    norg::system::io::MemoryWriteStream secondBytes;
    if (!second.writeToStream(secondBytes) || secondBytes.bytes() != first.bytes()) std::abort();
    return 0;
}
