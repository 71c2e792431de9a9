#pragma once
// The named byte-string parameters of one query; they travel as the query's
// attachment (a serialised map from string to bytes).
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace qz::varnelcore::tools::remote {

struct QueryAttachment {
    std::unordered_map<std::string, std::vector<uint8_t>> params;

    void set(const std::string& name, std::vector<uint8_t> value) { params[name] = std::move(value); }
    // Little-endian integer parameters ("map_id" is a u32, "command" a u64).
    template <typename T>
    void setLE(const std::string& name, T value) {
        std::vector<uint8_t> bytes(sizeof(T));
        for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
        params[name] = std::move(bytes);
    }
    bool empty() const { return params.empty(); }
};

}  // namespace qz::varnelcore::tools::remote
