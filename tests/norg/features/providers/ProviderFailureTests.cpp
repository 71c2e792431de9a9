#include "norg/codec/CoreTypesJson.h"
#include "norg/codec/PoseEntryJson.h"
#include "norg/core/exceptions/DeviceExceptions.h"
#include "tests/norg/features/providers/ProviderFixture.h"

#include <atomic>
#include <thread>

namespace {

using namespace provider_test;
namespace json = norg::system::serialization::json;
using norg::system::detail::ExceptionBase;

// The exception's type name, or what else came out.
std::string thrownBy(const std::function<void()>& call)
{
    try {
        call();
    } catch (const ExceptionBase& error) {
        return error.typeName();
    } catch (const std::exception& error) {
        return std::string("other: ") + error.what();
    }
    return "nothing";
}

// A device verdict reaches the caller as the SDK exception of its code, from
// either provider and whatever the result type; a reply that does not decode
// as the operation's result is a parse failure, never a default value.
TEST_F(ProviderTest, DeviceErrorsAndUndecodableRepliesThrowTheMappedException)
{
    const std::pair<const char*, const char*> verdicts[] = {
        {"invalid_arguments", "InvalidArgumentsException"},
        {"operation_fail", "OperationFailException"},
        {"unsupported_command", "UnsupportedCommandException"},
        {"out_of_resource", "OutOfResourceException"},
        {"unauthorized", "UnauthorizedRequestException"},
        {"invalid_data", "InvalidDataException"},
    };
    const std::pair<const char*, std::function<void()>> operations[] = {
        {"setpose", [&] { location->setPose({}); }},
        {"getpose", [&] { location->getPose(); }},
        {"addwalls", [&] { artifacts->addLines(fap::ArtifactUsage::VirtualWall, {}); }},
        {"getpois", [&] { artifacts->getPois(); }},
    };
    for (const auto& [command, call] : operations) {
        SCOPED_TRACE(command);
        for (const auto& [codestr, exception] : verdicts) {
            reply(command, Reply::deviceError(codestr));
            EXPECT_EQ(thrownBy(call), exception) << codestr;
        }
        replyJson(command, R"("not a result")");
        EXPECT_EQ(thrownBy(call), "ParseInvalidException");
    }
}

// No reply: the operation gives up after its wait with the request time-out,
// also for the integer result that names its own wait. A reply that comes
// after the wait is dropped and never taken for a later call's reply.
TEST_F(ProviderTest, MissingOrLateReplyEndsInRequestTimeOut)
{
    const core::Pose stale{1, 1, 0, 0, 0, 0};
    const core::Pose fresh{2, 2, 0, 0, 0, 0};
    {
        constexpr int kShortMs = 400;
        const ScopedFeatureWaits shortWaits(kShortMs, kShortMs);
        reply("getmapkinds", Reply::ignore());
        reply("getlocalizationquality", Reply::ignore());
        reply("clearpois", Reply::ignore());
        EXPECT_THROW(location->getMapKinds(), np::RequestTimeOutException);
        EXPECT_THROW(location->getLocalizationQuality(), np::RequestTimeOutException);
        EXPECT_THROW(artifacts->clearPois(), np::RequestTimeOutException);

        reply("getpose", Reply::withResult(json::poseToJson(stale), std::chrono::milliseconds(kShortMs + 300)));
        EXPECT_THROW(location->getPose(), np::RequestTimeOutException);
        reply("getpose", Reply::withResult(json::poseToJson(fresh)));
        std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the stale reply arrives meanwhile
    }
    EXPECT_EQ(location->getPose(), fresh);
}

// Two threads share both providers and their one client; the server answers
// out of order, and every call still gets the reply to its own request.
TEST_F(ProviderTest, ConcurrentCallsEachGetTheirOwnReply)
{
    server.setResponder([](const FakeCommandServer::Request& request) {
        const auto scramble = std::chrono::microseconds((request.requestId * 7919u) % 3000u);
        if (request.command == "querypoi") {
            Json::Value poi;
            poi["id"] = request.args.asString();
            poi["pose_entry"] = json::poseEntryToJson(core::PoseEntry{});
            return Reply::withResult(poi, scramble);
        }
        return Reply::withResult(Json::Value(request.args["kind"].asInt() % 2 == 0), scramble); // getupdate
    });
    std::atomic<int> wrong{0};
    auto pois = [&] {
        for (int i = 0; i < 50; ++i) {
            const std::string key = "poi-" + std::to_string(i);
            if (artifacts->queryPoi(key).first != key)
                ++wrong;
        }
    };
    auto updates = [&] {
        for (int i = 0; i < 50; ++i) {
            if (location->getUpdate(static_cast<flp::MapKind>(i)) != (i % 2 == 0))
                ++wrong;
        }
    };
    std::thread a(pois), b(updates);
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(server.requestCount(), 100u);
}

} // namespace
