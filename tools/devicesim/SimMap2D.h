#pragma once
// The simulated device's 2D maps as its TCP/JSON command port serves them:
// the explore grid, virtual walls and tracks, home docks and home pose,
// points of interest, laser landmarks, a UWB points map (kind 20), a VSLAM
// image-features map (kind 72) and rectangle areas (kind 80), seeded from the
// device's seed. answer() runs one command and gives the reply's "result".
//
// After each "setmapdata" of the explore map the next failAfterSet
// "getmapdata" requests of it answer "operation_fail", as a device does while
// it takes in a new map.
#include "norg/core/CoreTypes.h"

#include <json/value.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace qz::varnelcore::tools::devicesim {

class SimMap2D {
public:
    // Requests of the command `unsupported` are refused as "unsupported_command".
    explicit SimMap2D(uint64_t seed, int failAfterSet = 2, std::string unsupported = {});

    Json::Value answer(const std::string& command, const Json::Value& args);

    // Forgets every 2D map (an empty device).
    void clear();
    // Commands answered so far, by command text.
    uint64_t count(const std::string& command) const;

private:
    Json::Value _answerLocked(const std::string& command, const Json::Value& args);
    void _seed(uint64_t seed);

    mutable std::mutex _mu;
    int _failAfterSet;
    std::string _unsupported;
    int _failuresLeft = 0;
    std::map<int, Json::Value> _maps;  // by kind: the map's JSON form (with "type")
    std::vector<norg::core::Line> _walls;
    std::vector<norg::core::Line> _tracks;
    Json::Value _homeDocks;
    Json::Value _homePose;  // null: none
    Json::Value _pois;
    Json::Value _landmarks;
    Json::Value _pose;
    std::map<std::string, uint64_t> _counts;
};

}  // namespace qz::varnelcore::tools::devicesim
