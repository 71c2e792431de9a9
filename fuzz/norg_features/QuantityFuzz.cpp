// Any text either converts or fails with the output untouched, and the
// conversion agrees with the tokenizer on which texts are well formed.
#include "norg/features/system_resource/QuantityUnit.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace norg::features::system_resource;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    float value = 12345.0f;
    const bool converted = convertQuantity(text, value);
    if (!converted && value != 12345.0f) std::abort();
    std::string number;
    std::vector<int> above, below;
    const bool tokenized = tokenizeQuantity(text, number, above, below);
    if (converted && !tokenized) std::abort();
    for (int id : above) unitFactor(id);  // throws for an id the table lacks
    for (int id : below) unitFactor(id);
    return 0;
}
