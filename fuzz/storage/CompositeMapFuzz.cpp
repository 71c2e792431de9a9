// Feeds arbitrary bytes to the composite map reader. A map that reads must
// write, and what it writes must read back to the same bytes when written
// again (read -> write -> read -> write is stable).
#include "norg/core/io/MemoryReadStream.h"
#include "norg/core/io/MemoryWriteStream.h"
#include "norg/robot_platforms/objects/CompositeMapReader.h"
#include "norg/robot_platforms/objects/CompositeMapWriter.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace norg::robot_platforms::objects;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    norg::system::io::MemoryReadStream in(data, size);
    CompositeMapReader reader;
    std::string error;
    const auto map = reader.loadFromStream(error, in);
    if (!map) {
        if (error.empty()) std::abort();  // a failure always says why
        return 0;
    }
    CompositeMapWriter writer;
    norg::system::io::MemoryWriteStream first;
    if (!writer.saveToStream(error, first, *map)) std::abort();  // every map that reads can be saved
    norg::system::io::MemoryReadStream again(first.data(), first.size());
    const auto second = reader.loadFromStream(error, again);
    if (!second) std::abort();
    norg::system::io::MemoryWriteStream secondBytes;
    if (!writer.saveToStream(error, secondBytes, *second)) std::abort();
    if (secondBytes.bytes() != first.bytes()) std::abort();
    return 0;
}
