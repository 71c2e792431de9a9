#pragma once
// Dispatching the sub-objects of a combined device message to a table of
// handlers keyed by sub-object type. Types without a handler are skipped; a
// handler that returns false ends the dispatch with false (the record being
// assembled is then discarded by the caller).
#include "remote/protocol/RemoteObjectUnwrapper.h"

#include <functional>
#include <unordered_map>
#include <vector>

namespace qz::varnelcore::tools::remote {

template <typename Record>
using SubObjectHandler = std::function<bool(Record& record, uint64_t timestamp,
                                            const slam::event::remote::RemoteMessageDescData& entry,
                                            const slam::event::remote::RemoteObjectUnwrapper& object)>;

template <typename Record>
using HandlerTable = std::unordered_map<uint16_t, SubObjectHandler<Record>>;

template <typename Record>
bool dispatchCombined(const HandlerTable<Record>& table, uint64_t timestamp, const uint8_t* body, uint64_t bodySize,
                      Record& record) {
    std::vector<slam::event::remote::CombinedEntry> entries;
    if (!slam::event::remote::parseCombinedBody(body, bodySize, entries)) return false;
    for (const auto& e : entries) {
        auto it = table.find(e.desc.type);
        if (it == table.end()) continue;
        if (!it->second(record, timestamp, e.desc, e.object)) return false;
    }
    return true;
}

}  // namespace qz::varnelcore::tools::remote
