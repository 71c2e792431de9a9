#pragma once

#include "norg/core/CoreTypes.h"
#include "norg/system/ObjectHandle.h"

#include <boost/make_shared.hpp>

#include <cstdint>
#include <vector>

namespace norg::features::motion_planner {

namespace detail {
struct PathImpl {
    std::vector<core::Location> points;
};
} // namespace detail

// A handle over one path's points; an empty handle is "no path". Each
// decoded path has its own implementation.
class Path : public system::ObjectHandle<Path, detail::PathImpl> {
public:
    using ObjectHandle::ObjectHandle;
    static Path fromPoints(std::vector<core::Location> points)
    {
        auto impl = boost::make_shared<detail::PathImpl>();
        impl->points = std::move(points);
        return Path(std::move(impl));
    }
    // The points; none for an empty handle.
    const std::vector<core::Location>& points() const
    {
        static const std::vector<core::Location> none;
        return _impl ? _impl->points : none;
    }
};

enum class RemotePathFinderResultType : std::int32_t { Unknown = 0, Success = 1, Fail = 2, Cancelled = 3 };

struct RemotePathFinderResult {
    Path path;
    RemotePathFinderResultType result_type = RemotePathFinderResultType::Unknown;
};

} // namespace norg::features::motion_planner
