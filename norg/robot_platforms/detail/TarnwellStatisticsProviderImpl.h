#pragma once

#include "norg/command/TarnwellAsyncClient.h"
#include "norg/features/detail/StatisticsProviderImpl.h"

#include <boost/shared_ptr.hpp>

#include <json/value.h>

namespace norg::robot_platforms::detail {

// The device's statistics reply as a number, by the JSON library's own
// conversions: null gives 0, true 1; a text, an object, an array or (for the
// integer) a number out of the 32-bit range throws the library's conversion
// error.
std::int32_t statisticAsInt(const Json::Value& reply);
double statisticAsDouble(const Json::Value& reply);

// Four device statistics over the command client, 30 s each.
class TarnwellStatisticsProviderImpl : public features::detail::StatisticsProviderImpl {
public:
    explicit TarnwellStatisticsProviderImpl(boost::shared_ptr<TarnwellAsyncClient> client);

    std::string getName() const override;
    std::string getDescription() const override;

    std::int32_t getStatistic0() override;
    double getStatistic1() override;
    double getStatistic2() override;
    std::int32_t getStatistic3() override;

private:
    Json::Value getStatistic(std::int32_t option);

    boost::shared_ptr<TarnwellAsyncClient> _client;
};

} // namespace norg::robot_platforms::detail
