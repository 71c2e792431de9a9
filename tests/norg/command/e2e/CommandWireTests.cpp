#include "tests/norg/command/e2e/CommandClientFixture.h"

namespace {

using namespace command_test;

// Every built row, called with value-initialised arguments, sends the
// catalogue's command and "args", and its sample reply completes the
// callback once without error.
TEST_F(CommandClientTest, EveryRowSendsTheCatalogueRequestAndDeliversItsReply)
{
    const auto expected = loadCatalogue();
    ASSERT_FALSE(expected.empty());
    int sent = 0;
    for (const RowCall& row : rowCalls()) {
        SCOPED_TRACE("position " + std::to_string(row.position) + " " + row.method);
        const auto& line = expected.at(row.position);
        if (line.command == "-")
            continue; // no device command: covered by the unsupported-position tests
        const Json::Value sample = row.sample();
        server.setResponder([sample](const FakeCommandServer::Request&) {
            return sample.isNull() ? FakeCommandServer::Reply::done() : FakeCommandServer::Reply::withResult(sample);
        });
        row.call(client, outcomes.recorder(row.position));
        ++sent;
        ASSERT_TRUE(outcomes.waitFor(row.position));
        const auto request = lastRequest();
        // Value-initialised usage 0 picks the wall form of a usage pair.
        const auto bar = line.command.find('|');
        EXPECT_EQ(request.command, bar == std::string::npos ? line.command : line.command.substr(bar + 1));
        EXPECT_EQ(compactJsonText(request.args), line.args);
        EXPECT_FALSE(outcomes.of(row.position).front()) << outcomes.of(row.position).front().message();
    }
    EXPECT_EQ(server.requestCount(), std::size_t(sent));
    std::this_thread::sleep_for(50ms); // a second completion would show here
    for (const RowCall& row : rowCalls()) {
        if (expected.at(row.position).command != "-") {
            EXPECT_EQ(outcomes.of(row.position).size(), 1u) << row.method;
        }
    }
}

} // namespace
