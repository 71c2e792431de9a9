#pragma once

// Both providers over one command client connected to a fake command server
// on 127.0.0.1, with the feature waits shortened. Replies are chosen per
// command text; a command without a reply of its own gets true.

#include "norg/robot_platforms/detail/TarnwellArtifactProviderImpl.h"
#include "norg/robot_platforms/detail/TarnwellLocationProviderImpl.h"
#include "tests/norg/command/e2e/CommandClientFixture.h"

#include <boost/make_shared.hpp>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace provider_test {

using namespace command_test;
namespace flp = norg::features::location_provider;
namespace fap = norg::features::artifact_provider;
namespace core = norg::core;
using norg::features::detail::ArtifactProviderImpl;
using norg::features::detail::FeatureClient;
using norg::features::detail::LocationProviderImpl;
using Reply = FakeCommandServer::Reply;

inline Json::Value parsedJson(const std::string& text)
{
    Json::Value value;
    EXPECT_TRUE(np::detail::parseFrameJson(text.data(), text.data() + text.size(), value)) << text;
    return value;
}

// One row of a feature table: the operation (called, its result checked),
// the command and compact "args" it must send, and the reply's "result"
// (none: true).
struct ForwardCase {
    const char* name;
    const char* command;
    std::string args;
    std::optional<Json::Value> result;
    std::function<void()> call;
};

class ProviderTest : public ::testing::Test {
protected:
    // Waits long enough for a loaded machine, short enough that a test of a
    // missing reply does not take 30 s.
    static constexpr int kWaitMs = 1500;

    void SetUp() override
    {
        ASSERT_FALSE(connectClient(*client, server.port()));
        server.setResponder([this](const FakeCommandServer::Request& request) {
            std::lock_guard<std::mutex> guard(_lock);
            const auto found = _replies.find(request.command);
            return found == _replies.end() ? Reply::withResult(Json::Value(true)) : found->second;
        });
    }

    void reply(const std::string& command, Reply answer)
    {
        std::lock_guard<std::mutex> guard(_lock);
        _replies[command] = std::move(answer);
    }
    void replyJson(const std::string& command, const std::string& resultJson)
    {
        reply(command, Reply::withResult(parsedJson(resultJson)));
    }

    // Each row sends exactly its one command with its arguments.
    void runTable(const std::vector<ForwardCase>& cases)
    {
        for (const ForwardCase& c : cases) {
            SCOPED_TRACE(c.name);
            reply(c.command, Reply::withResult(c.result.value_or(Json::Value(true))));
            const std::size_t before = server.requestCount();
            c.call();
            const auto sent = requestsSince(before);
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].command, c.command);
            EXPECT_EQ(compactJsonText(sent[0].args), c.args);
        }
    }

    std::vector<FakeCommandServer::Request> requestsSince(std::size_t first) const
    {
        auto all = server.requests();
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(first, all.size())), all.end()};
    }

    ScopedFeatureWaits waits{kWaitMs, kWaitMs};
    FakeCommandServer server;
    boost::shared_ptr<TarnwellTcpClient> client = boost::make_shared<TarnwellTcpClient>();
    boost::shared_ptr<TarnwellLocationProviderImpl> location = boost::make_shared<TarnwellLocationProviderImpl>(client);
    boost::shared_ptr<TarnwellArtifactProviderImpl> artifacts = boost::make_shared<TarnwellArtifactProviderImpl>(client);

private:
    std::mutex _lock;
    std::map<std::string, Reply> _replies;
};

} // namespace provider_test
