/*
 * Checks how statistic replies turn into C++ numbers, first with the two conversion functions
 * alone and then through a provider whose client talks to a scripted server. The conversion table
 * pairs each reply with its int and double outcome, either a value or Json::LogicError. The
 * fixture tests set the server's answer before they call a getter, then look at the recorded
 * requests or at the exception that comes out.
 */
#include "norg/core/exceptions/DeviceExceptions.h"
#include "norg/robot_platforms/detail/TarnwellStatisticsProviderImpl.h"
#include "tests/norg/features/motion/FeatureServerFixture.h"

namespace {

using namespace feature_test;

// The reply value becomes a number by the JSON library's conversions.
TEST(StatisticConversion, NumbersTruthsAndNullConvertOtherValuesFail)
{
    // A value counts only when its flag is true; otherwise the conversion must throw, and the zero
    // beside it is filler.
    struct Case {
        const char* reply;
        bool intOk;
        int asInt;
        bool doubleOk;
        double asDouble;
    };
    const Case cases[] = {
        {"null", true, 0, true, 0.0},
        {"true", true, 1, true, 1.0},
        {"false", true, 0, true, 0.0},
        {"7", true, 7, true, 7.0},
        {"-3", true, -3, true, -3.0},
        {"2.75", true, 2, true, 2.75},
        {"4294967295", false, 0, true, 4294967295.0},
        {"3e10", false, 0, true, 3e10},
        {R"("3")", false, 0, false, 0},
        {"{}", false, 0, false, 0},
        {"[1]", false, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        const Json::Value reply = parseJson(c.reply);
        if (c.intOk)
            EXPECT_EQ(statisticAsInt(reply), c.asInt);
        else
            EXPECT_THROW(statisticAsInt(reply), Json::LogicError);
        if (c.doubleOk)
            EXPECT_EQ(statisticAsDouble(reply), c.asDouble);
        else
            EXPECT_THROW(statisticAsDouble(reply), Json::LogicError);
    }
}

class StatisticsProviderTest : public FeatureServerTest {
protected:
    TarnwellStatisticsProviderImpl provider{client};
};

TEST_F(StatisticsProviderTest, EachStatisticAsksForItsOption)
{
    // One fractional reply tells the getters apart: 0 and 3 truncate it to 2, while 1 and 2 keep
    // 2.5.
    answerAll("2.5");
    EXPECT_EQ(provider.getStatistic0(), 2);
    EXPECT_EQ(provider.getStatistic1(), 2.5);
    EXPECT_EQ(provider.getStatistic2(), 2.5);
    EXPECT_EQ(provider.getStatistic3(), 2);
    const auto sent = requests();
    ASSERT_EQ(sent.size(), 4u);
    // The getters ran in ascending order, so the request index equals the option number.
    for (int option = 0; option < 4; ++option) {
        EXPECT_EQ(sent[option].command, "getstatistics");
        EXPECT_TRUE(jsonContains(parseJson("{\"option\":" + std::to_string(option) + "}"), sent[option].args));
        EXPECT_TRUE(sent[option].args["option"].isInt());
    }
}

TEST_F(StatisticsProviderTest, UnconvertibleRepliesAndFailuresReachTheCaller)
{
    answerAll(R"("many")");
    EXPECT_THROW(provider.getStatistic0(), Json::LogicError);
    EXPECT_THROW(provider.getStatistic1(), Json::LogicError);
    answerAll(FakeCommandServer::Reply::deviceError("operation_fail"));
    EXPECT_THROW(provider.getStatistic3(), np::OperationFailException);

    // An ignored request ends only when the wait runs out, so the waits are shortened before that
    // call.
    const ScopedFeatureWaits shortWaits(200, 300);
    answerAll(FakeCommandServer::Reply::ignore());
    EXPECT_THROW(provider.getStatistic2(), np::RequestTimeOutException);
}

} // namespace
