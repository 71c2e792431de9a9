#pragma once

// The shape of one command row and the macros that expand it. A row is
//   X(position, method, (parameter types...), "command", wall command or
//     nullptr, (args builder), result type)
// Parameter lists and builders are parenthesised so that their commas pass
// through the preprocessor; a type with a comma of its own needs an alias.
// A row whose command is nullptr has no device command (see UnsupportedCommand).

#include "norg/command/CommandArgs.h"

namespace norg::robot_platforms::detail::command {

// The command text of a row; lines of usage 0 (virtual walls) go out under
// `wall` where a row has one.
struct CommandText {
    const char* command = nullptr;
    const char* wall = nullptr;
};

// Builder of the rows without a device command: nothing is built or sent.
struct UnsupportedCommand {
    static Json::Value build() { return Json::Value(); }
};

} // namespace norg::robot_platforms::detail::command

#define NORG_CMD_UNPAREN(...) __VA_ARGS__
#define NORG_CMD_CAT(a, b) NORG_CMD_CAT_I(a, b)
#define NORG_CMD_CAT_I(a, b) a##b
#define NORG_CMD_COUNT(...) NORG_CMD_COUNT_I(__VA_ARGS__ __VA_OPT__(, ) 8, 7, 6, 5, 4, 3, 2, 1, 0)
#define NORG_CMD_COUNT_I(_1, _2, _3, _4, _5, _6, _7, _8, N, ...) N

// (A, B) -> "const A& a1, const B& a2," (the callback follows).
#define NORG_CMD_PARAMS(...) NORG_CMD_CAT(NORG_CMD_PARAMS_, NORG_CMD_COUNT(__VA_ARGS__))(__VA_ARGS__)
#define NORG_CMD_PARAMS_0()
#define NORG_CMD_PARAMS_1(A) const A &a1,
#define NORG_CMD_PARAMS_2(A, B) NORG_CMD_PARAMS_1(A) const B &a2,
#define NORG_CMD_PARAMS_3(A, B, C) NORG_CMD_PARAMS_2(A, B) const C &a3,
#define NORG_CMD_PARAMS_4(A, B, C, D) NORG_CMD_PARAMS_3(A, B, C) const D &a4,
#define NORG_CMD_PARAMS_5(A, B, C, D, E) NORG_CMD_PARAMS_4(A, B, C, D) const E &a5,
#define NORG_CMD_PARAMS_6(A, B, C, D, E, F) NORG_CMD_PARAMS_5(A, B, C, D, E) const F &a6,
#define NORG_CMD_PARAMS_7(A, B, C, D, E, F, G) NORG_CMD_PARAMS_6(A, B, C, D, E, F) const G &a7,

// (A, B) -> ", a1, a2" (after the callback).
#define NORG_CMD_NAMES(...) NORG_CMD_CAT(NORG_CMD_NAMES_, NORG_CMD_COUNT(__VA_ARGS__))
#define NORG_CMD_NAMES_0
#define NORG_CMD_NAMES_1 , a1
#define NORG_CMD_NAMES_2 NORG_CMD_NAMES_1, a2
#define NORG_CMD_NAMES_3 NORG_CMD_NAMES_2, a3
#define NORG_CMD_NAMES_4 NORG_CMD_NAMES_3, a4
#define NORG_CMD_NAMES_5 NORG_CMD_NAMES_4, a5
#define NORG_CMD_NAMES_6 NORG_CMD_NAMES_5, a6
#define NORG_CMD_NAMES_7 NORG_CMD_NAMES_6, a7

// (A, B) -> "A{}, B{}": value-initialised arguments.
#define NORG_CMD_VALUES(...) NORG_CMD_CAT(NORG_CMD_VALUES_, NORG_CMD_COUNT(__VA_ARGS__))(__VA_ARGS__)
#define NORG_CMD_VALUES_0()
#define NORG_CMD_VALUES_1(A) A{}
#define NORG_CMD_VALUES_2(A, B) A{}, B{}
#define NORG_CMD_VALUES_3(A, B, C) A{}, B{}, C{}
#define NORG_CMD_VALUES_4(A, B, C, D) A{}, B{}, C{}, D{}
#define NORG_CMD_VALUES_5(A, B, C, D, E) A{}, B{}, C{}, D{}, E{}
#define NORG_CMD_VALUES_6(A, B, C, D, E, F) A{}, B{}, C{}, D{}, E{}, F{}
#define NORG_CMD_VALUES_7(A, B, C, D, E, F, G) A{}, B{}, C{}, D{}, E{}, F{}, G{}

// (A, B) -> "std::tuple<A, B>": the parameters of a row as one type.
#define NORG_CMD_TUPLE(...) std::tuple<__VA_ARGS__>
