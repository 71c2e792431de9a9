#pragma once

#include "norg/core/detail/FeatureImpl.h"

#include <cstdint>

namespace norg::features::detail {

// Four device statistics, each one "getstatistics" request.
class StatisticsProviderImpl : public core::detail::FeatureImpl {
public:
    virtual std::int32_t getStatistic0() = 0;
    virtual double getStatistic1() = 0;
    virtual double getStatistic2() = 0;
    virtual std::int32_t getStatistic3() = 0;
};

} // namespace norg::features::detail
