#include "tests/norg/command/CommandTestSupport.h"

#include "norg/command/CommandTables.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <utility>

// Every integer parameter of a row must reach the wire whole: a value form
// whose JSON number cannot hold every value of the parameter's type (an
// unsigned number sent signed, a 64-bit one cut to 32 bits) is a fault of
// the row. Checked over every row whose args builder shows its forms.
namespace norg::robot_platforms::detail::command {
namespace {

// The value forms an args builder applies to the row's parameters, in
// order; void for a named builder, which picks its forms in its own code.
template <class Builder>
struct FormsOf {
    using type = void;
};
template <>
struct FormsOf<Null> {
    using type = std::tuple<>;
};
template <class Form>
struct FormsOf<Whole<Form>> {
    using type = std::tuple<Form>;
};
template <class Args, bool WallArgsNull>
struct FormsOf<ByUsage<Args, WallArgsNull>> : FormsOf<Args> {};
template <class M>
struct MemberForms {
    using type = std::tuple<>; // a fixed member takes no parameter
};
template <auto K, class Form>
struct MemberForms<Member<K, Form>> {
    using type = std::tuple<Form>;
};
template <class... Members>
struct FormsOf<Object<Members...>> {
    using type = decltype(std::tuple_cat(std::declval<typename MemberForms<Members>::type>()...));
};

// Map kinds are the device's own int numbers kept in a u32 (replies are read
// with asInt): the signed form hands every kind back as the device numbered it.
template <class P>
constexpr bool kDeviceIntNumber = std::is_same_v<P, MapKind>;

// Whether `Form` carries every value of `P` (an enumeration by its
// underlying type).
template <class P, class Form>
constexpr bool carriesEveryValue()
{
    if constexpr (kDeviceIntNumber<P>)
        return std::is_same_v<Form, Int>;
    using V = typename std::conditional_t<std::is_enum_v<P>, std::underlying_type<P>, std::type_identity<P>>::type;
    using L = std::numeric_limits<V>;
    if constexpr (std::is_same_v<Form, Int>)
        return std::is_integral_v<V> && std::cmp_greater_equal(L::min(), std::numeric_limits<std::int32_t>::min()) &&
               std::cmp_less_equal(L::max(), std::numeric_limits<std::int32_t>::max());
    else if constexpr (std::is_same_v<Form, UInt>)
        return std::is_integral_v<V> && std::cmp_greater_equal(L::min(), 0) &&
               std::cmp_less_equal(L::max(), std::numeric_limits<std::uint32_t>::max());
    else
        return true;
}

template <class... P, class... F>
constexpr bool formsCarry(std::tuple<P...>*, std::tuple<F...>*)
{
    if constexpr (sizeof...(P) != sizeof...(F))
        return false;
    else
        return (carriesEveryValue<P, F>() && ...);
}

template <class Params, class Builder>
struct RowForms {
    using Forms = typename FormsOf<Builder>::type;
    static constexpr bool shown = !std::is_void_v<Forms>;
    static constexpr bool carry = [] {
        if constexpr (shown)
            return formsCarry(static_cast<Params*>(nullptr), static_cast<Forms*>(nullptr));
        else
            return true;
    }();
};

// The rule itself: the old clearRobotHealth row (unsigned number, signed form) fails it.
static_assert(!carriesEveryValue<unsigned int, Int>());
static_assert(!carriesEveryValue<std::int64_t, Int>());
static_assert(carriesEveryValue<std::uint16_t, Int>() && carriesEveryValue<std::uint32_t, UInt>());
static_assert(!carriesEveryValue<std::int32_t, UInt>());

// Bit i set: parameter i is an unsigned integer (not an enumeration).
template <class... P>
constexpr unsigned unsignedParameters(std::tuple<P...>*)
{
    unsigned mask = 0, bit = 1;
    ((mask |= std::is_integral_v<P> && std::is_unsigned_v<P> && !std::is_same_v<P, bool> ? bit : 0, bit <<= 1), ...);
    return mask;
}

struct RowFormCheck {
    int position;
    const char* method;
    bool shown;
    bool carry;
    unsigned unsignedMask;
};

#define NORG_TEST_ROW_FORMS(position, method, params, command, wall, args, R)                                  \
    RowFormCheck{position, #method, RowForms<NORG_CMD_TUPLE params, NORG_CMD_UNPAREN args>::shown,             \
        RowForms<NORG_CMD_TUPLE params, NORG_CMD_UNPAREN args>::carry,                                         \
        unsignedParameters(static_cast<NORG_CMD_TUPLE params*>(nullptr))},
const RowFormCheck kRowForms[] = {
    NORG_ASYNC_CLIENT_COMMANDS(NORG_TEST_ROW_FORMS) NORG_TCP_ONLY_COMMANDS(NORG_TEST_ROW_FORMS)};
#undef NORG_TEST_ROW_FORMS

// The parameters the client interface gives as unsigned numbers (bit i:
// parameter i); every other integer parameter of a row is signed. A row
// that takes such a number as int would turn large values negative before
// any form sees them.
const std::map<std::string, unsigned> kUnsignedByInterface = {
    {"actionStage", 1}, {"getRemainingPath", 1}, {"getRemainingMilestones", 1}, {"getCurrentSpeed", 1},
    {"getRemainingTime", 1}, {"getActionReason", 1}, {"getRuntime", 1}, {"getSweepTimeById", 1},
    {"getSweepAreaById", 1}, {"cancelAction", 1}, {"actionStatus", 1}, {"pauseAction", 1}, {"resumeAction", 1},
    {"setVelocity", 1}, {"removeLineById", 2}, {"clearRobotHealth", 1},
    // The token startHeartbeat returned, an unsigned number.
    {"refreshHeartbeat", 1}, {"stopHeartbeat", 1},
};

TEST(CommandCatalogue, IntegerParametersReachTheWireWhole)
{
    int shown = 0;
    for (const RowFormCheck& row : kRowForms) {
        SCOPED_TRACE(testing::Message() << "position " << row.position << " " << row.method);
        shown += row.shown;
        EXPECT_TRUE(row.carry) << "a value form cannot hold every value of its parameter";
        const auto declared = kUnsignedByInterface.find(row.method);
        EXPECT_EQ(row.unsignedMask, declared == kUnsignedByInterface.end() ? 0u : declared->second);
    }
    EXPECT_GT(shown, 150); // most rows show their forms
}

} // namespace
} // namespace norg::robot_platforms::detail::command

namespace {

using namespace command_test;
using norg::robot_platforms::detail::command::commandCatalogue;

TEST(CommandCatalogue, MatchesTheHandWrittenTableRowForRow)
{
    const auto expected = loadCatalogue();
    ASSERT_FALSE(expected.empty()) << "device_commands.tsv not found in " << catalogueDir();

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
