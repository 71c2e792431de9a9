/*
 * Defines a map rectangle as a value type whose copy and move operations and operator== list the
 * fields by hand, so a new field must be added to each of them, or it is lost on copy and ignored
 * in comparison.
 */
#pragma once

#include "norg/core/CoreTypes.h"
#include "norg/core/OrientedRectangle.h"
#include "norg/features/artifact_provider/ArtifactUsage.h"

#include <cstdint>
#include <utility>

namespace norg::features::artifact_provider {

// A rectangular map area with its usage. Copies recompute the shape's cached
// bounding box, so a copy never carries a stale box.
struct RectangleArea {
    std::uint32_t id = 0;
    core::OrientedRectangleF shape;
    // A default-built area is a MaintenanceArea (3), not the zero-valued VirtualWall, so set the
    // usage explicitly for anything else.
    ArtifactUsage usage = ArtifactUsage::MaintenanceArea;
    core::Metadata metadata;

    RectangleArea() = default;
    RectangleArea(const RectangleArea& o) : id(o.id), shape(o.shape), usage(o.usage), metadata(o.metadata)
    {
        shape.updateBoundingBox();
    }
    // Only metadata is moved; id, shape and usage are copied, so the source keeps those three.
    RectangleArea(RectangleArea&& o) noexcept
        : id(o.id), shape(o.shape), usage(o.usage), metadata(std::move(o.metadata))
    {
        shape.updateBoundingBox();
    }
    RectangleArea& operator=(const RectangleArea& o)
    {
        if (this != &o) {
            id = o.id;
            shape = o.shape;
            usage = o.usage;
            metadata = o.metadata;
            shape.updateBoundingBox();
        }
        return *this;
    }
    RectangleArea& operator=(RectangleArea&& o) noexcept
    {
        id = o.id;
        shape = o.shape;
        usage = o.usage;
        metadata = std::move(o.metadata);
        shape.updateBoundingBox();
        return *this;
    }

    bool operator==(const RectangleArea& o) const
    {
        return id == o.id && shape == o.shape && usage == o.usage && metadata == o.metadata;
    }
};

} // namespace norg::features::artifact_provider
