#pragma once

// What the command client tests share: the hand-written catalogue
// (device_commands.tsv), one generic call per row with value-initialised
// arguments, and a sample reply per result type.

#include "norg/command/CommandCatalogue.h"
#include "norg/command/TarnwellTcpClient.h"
#include "norg/transport/TarnwellFrame.h"
#include "tests/norg/SdkTestNames.h"
#include "tests/support/TestPaths.h"

#include <boost/system/error_code.hpp>

#include <cstdio>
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

using namespace sdk_test;

// The hand-written catalogue's folder in the source tree.
inline std::filesystem::path catalogueDir()
{
    return varnel::test::sourceDir() / "tests/norg/command";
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
    std::ifstream in(catalogueDir() / "device_commands.tsv");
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

// Positions of the catalogue whose rows are not built yet: none at present.
// A row that must wait for a codec is listed here until it joins.
inline bool pending(int /*position*/)
{
    return false;
}

} // namespace command_test
