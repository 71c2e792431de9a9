#pragma once

#include "norg/actions/detail/MoveActionImpl.h"

namespace norg::actions::detail {

// A move steered by the caller's velocity commands.
class VelocityControlMoveActionImpl : public MoveActionImpl {
public:
    virtual void setVelocity(float vx, float vy, float omega) = 0;
};

} // namespace norg::actions::detail
