/*
 * Expands the command tables twice: into the run-time array handed out as a span, and into a list
 * of positions checked at compile time.
 */
#include "norg/command/CommandCatalogue.h"

#include "norg/command/CommandTables.h"

#include <array>

namespace norg::robot_platforms::detail::command {

namespace {

// The unary plus turns the captureless lambda into a plain function pointer, so args are built
// when sampleArgs is called, not when the array is set up.
#define NORG_CMD_INFO(tcpOnly, position, method, params, command, wall, args, R)                                \
    CommandInfo{position, #method, CommandText{command, wall}, #R, tcpOnly,                                    \
        +[] { return NORG_CMD_UNPAREN args::build(NORG_CMD_VALUES params); }},
#define NORG_CMD_ASYNC_INFO(...) NORG_CMD_INFO(false, __VA_ARGS__)
#define NORG_CMD_TCP_INFO(...) NORG_CMD_INFO(true, __VA_ARGS__)

const std::array kCatalogue = {
    NORG_ASYNC_CLIENT_COMMANDS(NORG_CMD_ASYNC_INFO) NORG_TCP_ONLY_COMMANDS(NORG_CMD_TCP_INFO)};

constexpr bool positionsAscend()
{
    constexpr int positions[] = {
#define NORG_CMD_POSITION(position, ...) position,
        NORG_ASYNC_CLIENT_COMMANDS(NORG_CMD_POSITION) NORG_TCP_ONLY_COMMANDS(NORG_CMD_POSITION)
#undef NORG_CMD_POSITION
    };
    // The order is strict, so a duplicate fails as well: 148 after 148 stops the build just as 147
    // would.
    for (std::size_t i = 1; i < std::size(positions); ++i)
        if (positions[i] <= positions[i - 1])
            return false;
    return true;
}
// The interface declares the methods in position order.
static_assert(positionsAscend(), "command rows out of position order");

} // namespace

std::span<const CommandInfo> commandCatalogue()
{
    return kCatalogue;
}

} // namespace norg::robot_platforms::detail::command
