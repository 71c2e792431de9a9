#include "tests/norg/command/CommandTestSupport.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace command_test;
using norg::robot_platforms::detail::command::commandCatalogue;

TEST(CommandCatalogue, MatchesTheHandWrittenTableRowForRow)
{
    const auto expected = loadCatalogue();
    ASSERT_FALSE(expected.empty()) << "device_commands.tsv not found beside " << __FILE__;

    std::set<int> seen;
    for (const auto& info : commandCatalogue()) {
        SCOPED_TRACE("position " + std::to_string(info.position) + " " + info.method);
        EXPECT_TRUE(seen.insert(info.position).second) << "position twice";
        EXPECT_FALSE(pending(info.position)) << "built, but still listed as pending";
        const auto line = expected.find(info.position);
        ASSERT_NE(line, expected.end()) << "no catalogue line";
        EXPECT_EQ(info.method, line->second.method);
        EXPECT_EQ(commandCell(info), line->second.command);
        EXPECT_EQ(info.result, line->second.result);
        EXPECT_EQ(compactJsonText(info.sampleArgs()), line->second.args);
    }
    for (const auto& [position, line] : expected) {
        if (!pending(position)) {
            EXPECT_TRUE(seen.count(position)) << "row " << position << " " << line.method << " not built";
        }
    }
}

TEST(CommandCatalogue, PositionsAscendWithoutGapsOutsidePending)
{
    int previous = 1;
    for (const auto& info : commandCatalogue()) {
        for (int missing = previous + 1; missing < info.position; ++missing)
            EXPECT_TRUE(pending(missing)) << "position " << missing << " missing";
        EXPECT_GT(info.position, previous);
        previous = info.position;
    }
    EXPECT_EQ(previous, 236); // the last TCP-only method
}

} // namespace
