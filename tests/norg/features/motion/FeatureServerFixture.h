#pragma once

// Features and actions against a fake command port on 127.0.0.1: the real
// command client, the fake server's record of every request, and helpers to
// describe the expected request as JSON text.

#include "norg/command/TarnwellTcpClient.h"
#include "norg/features/detail/FeatureCall.h"
#include "tests/norg/command/e2e/CommandClientFixture.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <json/reader.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace feature_test {

using namespace sdk_test;
using varnel::testing::FakeCommandServer;

inline Json::Value parseJson(const std::string& text)
{
    Json::Value value;
    Json::Reader reader;
    if (!reader.parse(text, value))
        ADD_FAILURE() << "bad JSON in the test: " << text;
    return value;
}

// Every member of `expected` is in `actual` with an equal value: objects
// member by member, arrays element by element and of equal length, numbers
// by value, other scalars whole.
inline ::testing::AssertionResult jsonContains(const Json::Value& expected, const Json::Value& actual,
    const std::string& at = "args")
{
    if (expected.isObject()) {
        if (!actual.isObject())
            return ::testing::AssertionFailure() << at << " is not an object: " << actual.toStyledString();
        for (const std::string& name : expected.getMemberNames()) {
            if (!actual.isMember(name))
                return ::testing::AssertionFailure() << at << "." << name << " is missing";
            auto inner = jsonContains(expected[name], actual[name], at + "." + name);
            if (!inner)
                return inner;
        }
        return ::testing::AssertionSuccess();
    }
    if (expected.isArray()) {
        if (!actual.isArray() || actual.size() != expected.size())
            return ::testing::AssertionFailure() << at << " is " << actual.toStyledString() << " not "
                                                 << expected.size() << " elements";
        for (Json::ArrayIndex i = 0; i < expected.size(); ++i) {
            auto inner = jsonContains(expected[i], actual[i], at + "[" + std::to_string(i) + "]");
            if (!inner)
                return inner;
        }
        return ::testing::AssertionSuccess();
    }
    if (expected.isNumeric() && actual.isNumeric() && expected.asDouble() == actual.asDouble())
        return ::testing::AssertionSuccess();
    if (expected == actual)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << at << " is " << actual.toStyledString() << " not "
                                         << expected.toStyledString();
}

// A command client connected to a fake server. Replies are set per command
// text; a command without one gets {"code":0,"codestr":"done"}.
class FeatureServerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(command_test::connectClient(*tcp, server.port())); }

    // Every request gets this reply.
    void answerAll(FakeCommandServer::Reply reply)
    {
        server.setResponder([reply](const FakeCommandServer::Request&) { return reply; });
    }
    void answerAll(const std::string& resultJson) { answerAll(FakeCommandServer::Reply::withResult(parseJson(resultJson))); }

    // Replies in turn, the last one repeated.
    void answerInTurn(std::vector<Json::Value> results)
    {
        auto next = std::make_shared<std::size_t>(0);
        server.setResponder([results, next](const FakeCommandServer::Request&) {
            const std::size_t i = std::min((*next)++, results.size() - 1);
            return FakeCommandServer::Reply::withResult(results[i]);
        });
    }

    std::vector<FakeCommandServer::Request> requests() const { return server.requests(); }

    // The one request sent since the last call.
    FakeCommandServer::Request onlyNewRequest()
    {
        const auto all = server.requests();
        const std::size_t fresh = all.size() - _seen;
        _seen = all.size();
        EXPECT_EQ(fresh, 1u) << "requests sent";
        return fresh == 0 ? FakeCommandServer::Request{} : all.back();
    }
    std::size_t newRequestCount()
    {
        const std::size_t all = server.requestCount();
        const std::size_t fresh = all - _seen;
        _seen = all;
        return fresh;
    }

    FakeCommandServer server;
    boost::shared_ptr<TarnwellTcpClient> tcp = boost::make_shared<TarnwellTcpClient>();
    boost::shared_ptr<TarnwellAsyncClient> client = tcp;

private:
    std::size_t _seen = 0;
};

} // namespace feature_test
