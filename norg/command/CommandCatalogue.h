#pragma once

// The command rows at run time, for tests and tools: one entry per method.

#include "norg/command/CommandRow.h"

#include <json/value.h>

#include <span>

namespace norg::robot_platforms::detail::command {

struct CommandInfo {
    int position;
    const char* method;
    CommandText text;   // command nullptr: no device command
    const char* result; // the result type as the row spells it
    bool tcpOnly;
    // The "args" built from value-initialised parameters.
    Json::Value (*sampleArgs)();
};

// In position order.
std::span<const CommandInfo> commandCatalogue();

} // namespace norg::robot_platforms::detail::command
