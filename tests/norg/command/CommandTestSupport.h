#pragma once

// What the command client tests share: the hand-written catalogue
// (device_commands.tsv), one generic call per row with value-initialised
// arguments, and a sample reply per result type.

#include "norg/command/CommandCatalogue.h"
#include "norg/command/TarnwellTcpClient.h"
#include "norg/transport/TarnwellFrame.h"

#include <boost/system/error_code.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace command_test {

using norg::robot_platforms::detail::ResultCallback;
using norg::robot_platforms::detail::TarnwellTcpClient;
using norg::robot_platforms::detail::SenderResultTypes;
using norg::robot_platforms::detail::compactJsonText;

// This folder of the source tree, found from VARNEL_SOURCE_DIR or by walking
// up from the test binary (the build tree lies inside the source tree).
inline std::filesystem::path sourceDir()
{
    namespace fs = std::filesystem;
    const fs::path here = "tests/norg/command";
    if (const char* root = std::getenv("VARNEL_SOURCE_DIR"))
        return fs::path(root) / here;
    std::error_code error;
    for (fs::path dir = fs::read_symlink("/proc/self/exe", error).parent_path(); !dir.empty();
         dir = dir.parent_path()) {
        if (fs::exists(dir / here / "device_commands.tsv"))
            return dir / here;
        if (dir == dir.root_path())
            break;
    }
    return here;
}

// One line of device_commands.tsv.
struct CatalogueLine {
    int position = 0;
    std::string method;
    std::string command; // "line|wall" for the usage pair, "-" for none
    std::string args;    // compact JSON
    std::string result;
};

inline std::map<int, CatalogueLine> loadCatalogue()
{
    std::map<int, CatalogueLine> lines;
    std::ifstream in(sourceDir() / "device_commands.tsv");
    std::string text;
    while (std::getline(in, text)) {
        if (text.empty() || text[0] == '#')
            continue;
        std::vector<std::string> cells;
        std::stringstream row(text);
        for (std::string cell; std::getline(row, cell, '\t');)
            cells.push_back(cell);
        if (cells.size() != 5)
            continue;
        CatalogueLine line{std::stoi(cells[0]), cells[1], cells[2], cells[3], cells[4]};
        lines[line.position] = line;
    }
    return lines;
}

// The command text of a catalogue entry as the TSV spells it.
inline std::string commandCell(const norg::robot_platforms::detail::command::CommandInfo& info)
{
    if (!info.text.command)
        return "-";
    if (info.text.wall)
        return std::string(info.text.command) + "|" + info.text.wall;
    return info.text.command;
}

using Done = std::function<void(const boost::system::error_code&)>;

// A callback of R that reports only the error.
template <class R>
ResultCallback<R> completion(Done done)
{
    if constexpr (std::is_void_v<R>)
        return [done](const boost::system::error_code& error) { done(error); };
    else
        return [done](const boost::system::error_code& error, const R&) { done(error); };
}

template <class T, class Tuple>
struct IndexOf;
template <class T, class... U>
struct IndexOf<T, std::tuple<U...>> {
    static constexpr int value = [] {
        constexpr bool same[] = {std::is_same_v<T, U>...};
        for (int i = 0; i < int(sizeof...(U)); ++i)
            if (same[i])
                return i;
        return -1;
    }();
};

// A "result" that decodes as R: the handler fuzz seed of R.
template <class R>
Json::Value sampleResult()
{
    if constexpr (std::is_void_v<R>)
        return Json::Value();
    else if constexpr (std::is_same_v<R, bool>)
        return Json::Value(true);
    else {
        constexpr int index = IndexOf<R, SenderResultTypes>::value;
        static_assert(index >= 0, "no sample reply for this result type");
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "reply_%02d_", index);
        const auto dir = sourceDir() / "../../../fuzz/norg/corpus/replies";
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            if (entry.path().filename().string().rfind(prefix, 0) != 0)
                continue;
            std::ifstream in(entry.path());
            std::stringstream text;
            text << in.rdbuf();
            const std::string s = text.str();
            Json::Value value;
            // A device reply never carries a null result: an empty list, or
            // an optional without value, stands in.
            if (norg::robot_platforms::detail::parseFrameJson(s.data(), s.data() + s.size(), value) && !value.isNull())
                return value;
            if constexpr (requires { typename R::value_type; typename R::allocator_type; })
                return Json::Value(Json::arrayValue);
            Json::Value absent(Json::objectValue);
            absent["optional"] = false;
            return absent;
        }
        return Json::Value("no sample");
    }
}

// One catalogue row called with value-initialised arguments.
struct RowCall {
    int position;
    const char* method;
    std::function<void(TarnwellTcpClient&, Done)> call;
    std::function<Json::Value()> sample; // the sample "result" of the row's result type
};

#define COMMAND_TEST_ROW_CALL(position, method, params, command, wall, args, R)                                 \
    RowCall{position, #method,                                                                                 \
        [](TarnwellTcpClient& client, Done done) {                                                             \
            std::tuple<NORG_CMD_UNPAREN params> values{};                                                      \
            std::apply([&](const auto&... v) { client.method(v..., completion<R>(done)); }, values);         \
        },                                                                                                     \
        [] { return sampleResult<R>(); }},

inline const std::vector<RowCall>& rowCalls()
{
    using namespace norg::robot_platforms::detail::command;
    static const std::vector<RowCall> calls = {
        NORG_ASYNC_CLIENT_COMMANDS(COMMAND_TEST_ROW_CALL) NORG_TCP_ONLY_COMMANDS(COMMAND_TEST_ROW_CALL)};
    return calls;
}

// Positions of the catalogue whose rows are not built yet: none at present.
// A row that must wait for a codec is listed here until it joins.
inline bool pending(int /*position*/)
{
    return false;
}

} // namespace command_test
