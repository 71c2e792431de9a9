#include "tests/norg/command/e2e/CommandClientFixture.h"

namespace {

using namespace command_test;

template <class T, class Tuple>
struct IndexOf;
template <class T, class... U>
struct IndexOf<T, std::tuple<U...>> {
    static constexpr int value = [] {
        constexpr bool same[] = {std::is_same_v<T, U>...};
        for (int i = 0; i < int(sizeof...(U)); ++i)
            if (same[i])
                return i;
        return -1;
    }();
};

// A "result" that decodes as R: the handler fuzz seed of R.
template <class R>
Json::Value sampleResult()
{
    if constexpr (std::is_void_v<R>)
        return Json::Value();
    else if constexpr (std::is_same_v<R, bool>)
        return Json::Value(true);
    else {
        constexpr int index = IndexOf<R, SenderResultTypes>::value;
        static_assert(index >= 0, "no sample reply for this result type");
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "reply_%02d_", index);
        const auto dir = varnel::test::sourceDir() / "fuzz/norg/corpus/replies";
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            if (entry.path().filename().string().rfind(prefix, 0) != 0)
                continue;
            std::ifstream in(entry.path());
            std::stringstream text;
            text << in.rdbuf();
            const std::string s = text.str();
            Json::Value value;
            // A device reply never carries a null result: an empty list, or
            // an optional without value, stands in.
            if (norg::robot_platforms::detail::parseFrameJson(s.data(), s.data() + s.size(), value) && !value.isNull())
                return value;
            if constexpr (requires { typename R::value_type; typename R::allocator_type; })
                return Json::Value(Json::arrayValue);
            Json::Value absent(Json::objectValue);
            absent["optional"] = false;
            return absent;
        }
        return Json::Value("no sample");
    }
}

// One catalogue row called with value-initialised arguments.
struct RowCall {
    int position;
    const char* method;
    std::function<void(TarnwellTcpClient&, Done)> call;
    std::function<Json::Value()> sample; // the sample "result" of the row's result type
};

#define COMMAND_TEST_ROW_CALL(position, method, params, command, wall, args, R)                                 \
    RowCall{position, #method,                                                                                 \
        [](TarnwellTcpClient& client, Done done) {                                                             \
            std::tuple<NORG_CMD_UNPAREN params> values{};                                                      \
            std::apply([&](const auto&... v) { client.method(v..., completion<R>(done)); }, values);         \
        },                                                                                                     \
        [] { return sampleResult<R>(); }},

const std::vector<RowCall>& rowCalls()
{
    using namespace norg::robot_platforms::detail::command;
    static const std::vector<RowCall> calls = {
        NORG_ASYNC_CLIENT_COMMANDS(COMMAND_TEST_ROW_CALL) NORG_TCP_ONLY_COMMANDS(COMMAND_TEST_ROW_CALL)};
    return calls;
}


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
