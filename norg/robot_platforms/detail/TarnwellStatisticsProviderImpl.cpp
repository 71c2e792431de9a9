/*
 * Fetches one of four statistics by its number and converts the JSON reply to the type the getter
 * promises. Each getter passes its option to getStatistic, which sends the request and returns the
 * reply unconverted, since options 0 and 3 are read as integers and 1 and 2 as doubles. No value
 * is kept between calls.
 */
#include "norg/robot_platforms/detail/TarnwellStatisticsProviderImpl.h"

#include "norg/features/detail/FeatureCall.h"

namespace norg::robot_platforms::detail {

std::int32_t statisticAsInt(const Json::Value& reply)
{
    // A fraction is cut off, not rounded: 12.7 gives 12.
    return reply.asInt();
}

double statisticAsDouble(const Json::Value& reply)
{
    return reply.asDouble();
}

TarnwellStatisticsProviderImpl::TarnwellStatisticsProviderImpl(boost::shared_ptr<TarnwellAsyncClient> client)
    : _client(std::move(client))
{
}

std::string TarnwellStatisticsProviderImpl::getName() const
{
    return "norg.features.statistics_provider";
}

std::string TarnwellStatisticsProviderImpl::getDescription() const
{
    return "Statistics provider provides robot statistics data";
}

Json::Value TarnwellStatisticsProviderImpl::getStatistic(std::int32_t option)
{
    using features::detail::FeatureClient;
    // The wait is the caller's 30 s, the same as a standard call's.
    return features::detail::callFeatureWithin<Json::Value>(features::detail::FeatureWaits::standardMs, _client,
        &FeatureClient::getStatistics, features::statistics_provider::StatisticsOption(option));
}

std::int32_t TarnwellStatisticsProviderImpl::getStatistic0()
{
    // A null reply reads as 0 here, the same as a real zero.
    return statisticAsInt(getStatistic(0));
}

double TarnwellStatisticsProviderImpl::getStatistic1()
{
    return statisticAsDouble(getStatistic(1));
}

double TarnwellStatisticsProviderImpl::getStatistic2()
{
    return statisticAsDouble(getStatistic(2));
}

std::int32_t TarnwellStatisticsProviderImpl::getStatistic3()
{
    return statisticAsInt(getStatistic(3));
}

} // namespace norg::robot_platforms::detail
