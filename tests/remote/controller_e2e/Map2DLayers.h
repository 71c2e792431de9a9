#pragma once
// The simulated device's 2D composite map as a client reads it through the
// command port, and its layers compared byte for byte.
#include "norg/core/io/MemoryWriteStream.h"
#include "norg/robot_platforms/TarnwellCorePlatform.h"
#include "norg/robot_platforms/objects/CompositeMapWriter.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace map2d_e2e {

namespace np = norg::robot_platforms;

// One layer in the composite map format: equal bytes, equal layer.
inline std::vector<uint8_t> layerBytes(const boost::shared_ptr<np::objects::MapLayer>& layer) {
    np::objects::CompositeMap one;
    one.layers.push_back(layer);
    norg::system::io::MemoryWriteStream out;
    std::string error;
    EXPECT_TRUE(np::objects::CompositeMapWriter().saveToStream(error, out, one)) << error;
    return out.bytes();
}

inline np::objects::CompositeMap deviceMap(uint16_t commandPort) {
    auto impl = boost::make_shared<np::detail::TarnwellCorePlatformImpl>();
    impl->connect("127.0.0.1", commandPort, 5000);
    return np::TarnwellCorePlatform(impl).getCompositeMap();
}

// The layers by usage (or type, for a layer without one), as bytes.
using LayerBytes = std::map<std::string, std::vector<uint8_t>>;
inline LayerBytes layersOf(const np::objects::CompositeMap& map) {
    LayerBytes out;
    for (const auto& layer : map.layers) out[layer->usage().empty() ? layer->type() : layer->usage()] = layerBytes(layer);
    return out;
}

}  // namespace map2d_e2e
