#pragma once

#include "norg/actions/detail/MoveActionImpl.h"
#include "norg/core/Rectangle.h"
#include "norg/features/location_provider/Map.h"

#include <vector>

namespace norg::actions::detail {

// An area-coverage move that can be paused and reports what it has covered.
class SweepMoveActionImpl : public MoveActionImpl {
public:
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual std::vector<features::location_provider::MapType> getAvailableMapTypes() = 0;
    virtual features::location_provider::Map getMap(features::location_provider::MapType type,
        const core::RectangleF& area) = 0;
    virtual core::RectangleF getKnownArea(features::location_provider::MapType type) = 0;
    virtual int getSweepTime() = 0;
    virtual float getSweepArea() = 0;
};

} // namespace norg::actions::detail
