/*
 * Pins how failures turn into exceptions: an error code goes into the handler, which picks an
 * exception class from the code's category and value, and the tests compare the class name and the
 * full what() text. Cases that concern logging also capture the process-wide log to see whether
 * the handler warned. The remaining tests cover what the handler builds on: the device category's
 * texts, the codes for result words, the exception text format, and the conversion of text to
 * UTF-8.
 */
#include "LogCapture.h"

#include "norg/core/exceptions/DeviceExceptions.h"
#include "norg/core/exceptions/TarnwellErrorCategory.h"
#include "norg/core/exceptions/TarnwellErrorHandler.h"
#include "norg/core/util/TextEncoding.h"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>

#include <cerrno>

using namespace norg::robot_platforms;
using norg::system::detail::ExceptionBase;
using norg::robot_platforms::detail::TarnwellErrorHandler;
using norg::robot_platforms::tarnwell::makeTarnwellError;

namespace {

// Runs the handler and answers the exception's type name and what() text.
std::pair<std::string, std::string> thrownBy(const boost::system::error_code& error)
{
    // Catching by base reference keeps the thrown object whole, so typeName() reports the derived
    // class. Anything not derived from ExceptionBase escapes to the test framework.
    try {
        TarnwellErrorHandler::handleError(error);
    } catch (const ExceptionBase& e) {
        return {e.typeName(), e.what()};
    }
    // A return without a throw yields a name no exception has, so the callers' type comparisons
    // fail.
    return {"<nothing>", ""};
}

} // namespace

TEST(TarnwellErrorHandler, SuccessCodesReturn)
{
    EXPECT_NO_THROW(TarnwellErrorHandler::handleError(boost::system::error_code()));
    // Value 0 is success in the device category too, although its text there is "Unknown".
    EXPECT_NO_THROW(TarnwellErrorHandler::handleError(makeTarnwellError(0)));
}

TEST(TarnwellErrorHandler, EachDeviceCodeThrowsItsClass)
{
    // These messages are the handler's own, not the category's: code 1 reads "connection timeout"
    // here but "Request timeout" in the category, and 404 has no category text at all.
    const struct {
        int code;
        const char* type;
        const char* message;
    } cases[] = {
        {1, "ConnectionTimeOutException", "connection timeout"},
        {2, "AlreadyConnectedException", "already connected"},
        {3, "ConnectionLostException", "connection lost"},
        {4, "UnauthorizedRequestException", "unauthorized request"},
        {5, "RequestTimeOutException", "request timeout"},
        {6, "PathFindFailException", "path find fail"},
        {7, "UnsupportedCommandException", "unsupported command"},
        {8, "ConnectionFailException", "connection fail"},
        {9, "ParseInvalidException", "parse invalid"},
        {10, "InvalidArgumentsException", "invalid arguments"},
        {11, "OutOfResourceException", "out of resource"},
        {12, "OperationFailException", "operation fail"},
        {13, "InvalidDataException", "invalid data"},
        {400, "HttpBadRequestException", "bad request"},
        {401, "HttpUnauthorizedException", "unauthorized"},
        {403, "HttpForbiddenException", "forbidden"},
        {404, "HttpNotFoundException", "not found"},
        {500, "HttpInternalServerErrorException", "internal server error"},
        {504, "HttpGatewayTimeoutException", "gateway timeout"},
    };
    for (const auto& c : cases) {
        const auto [type, what] = thrownBy(makeTarnwellError(c.code));
        EXPECT_EQ(type, c.type) << c.code;
        // The text opens with ": " because no source position is given; code 6 yields ":
        // PathFindFailException: path find fail".
        EXPECT_EQ(what, std::string(": ") + c.type + ": " + c.message) << c.code;
    }
    // The loop compares only names; these two check that the C++ types themselves can be caught,
    // for the two codes that are both timeouts.
    EXPECT_THROW(TarnwellErrorHandler::handleError(makeTarnwellError(5)), RequestTimeOutException);
    EXPECT_THROW(TarnwellErrorHandler::handleError(makeTarnwellError(1)), ConnectionTimeOutException);
}

TEST(TarnwellErrorHandler, UnlistedDeviceCodesFailTheConnectionAndWarn)
{
    norg::system::util::LogFilter filter;
    filter.minLevel = norg::system::util::LogWarn;
    norg::test::ScopedCapture capture(filter);
    // 402 and 503 lie between listed codes and 14 is one past the device range, so the mapping
    // must go by exact value, not by range.
    for (int code : {-1, 402, 503, 14}) {
        const auto [type, what] = thrownBy(makeTarnwellError(code));
        const std::string text = "tarnwell error code:" + std::to_string(code) + ", message: Unknown";
        EXPECT_EQ(type, "ConnectionFailException");
        EXPECT_EQ(what, ": ConnectionFailException: " + text);
    }
    const auto records = capture.records();
    std::vector<std::string> warned;
    // The capture sees the whole process, so only records from the handler count. Four codes must
    // give four warnings.
    for (const auto& r : records) {
        if (r.source == "norg.robot_platforms.detail.TarnwellErrorHandler" && r.level == 2)
            warned.push_back(r.message);
    }
    ASSERT_EQ(warned.size(), 4u);
    EXPECT_EQ(warned[0], "tarnwell error code:-1, message: Unknown");
}

TEST(TarnwellErrorHandler, SocketErrorsMapToConnectionExceptions)
{
    const auto sys = [](int e) { return boost::system::error_code(e, boost::system::system_category()); };
    EXPECT_EQ(thrownBy(sys(ECONNRESET)).first, "ConnectionLostException");
    EXPECT_EQ(thrownBy(sys(ECONNABORTED)).first, "ConnectionLostException");
    EXPECT_EQ(thrownBy(sys(ETIMEDOUT)).first, "ConnectionTimeOutException");
    // Asio's constant must land in the same class as the raw errno value above.
    EXPECT_EQ(thrownBy(boost::asio::error::connection_reset).first, "ConnectionLostException");

    // Asio's end-of-file is no system error: it has its own category with value 2. It therefore
    // takes the fallback, and only the prefix is compared because the rest is the library's
    // wording.
    const auto [type, what] = thrownBy(boost::asio::error::eof);
    EXPECT_EQ(type, "ConnectionFailException");
    EXPECT_EQ(what.rfind(": ConnectionFailException: Unknown error code:2, message: ", 0), 0u) << what;
}

// A request the caller stopped (its cancel question said so) is no failure
// of the connection: its own exception, and no warning in the log.
TEST(TarnwellErrorHandler, ACallersStopIsNamedAndNotWarnedAbout)
{
    norg::system::util::LogFilter filter;
    filter.minLevel = norg::system::util::LogWarn;
    norg::test::ScopedCapture capture(filter);
    // Cancellation comes in two forms, a generic-category code and Asio's operation_aborted, and
    // both must give the same exception and text.
    for (const auto& error : {boost::system::errc::make_error_code(boost::system::errc::operation_canceled),
                              boost::system::error_code(boost::asio::error::operation_aborted)}) {
        const auto [type, what] = thrownBy(error);
        EXPECT_EQ(type, "OperationCancelledException");
        EXPECT_EQ(what, ": OperationCancelledException: stopped");
    }
    for (const auto& r : capture.records())
        EXPECT_NE(r.source, "norg.robot_platforms.detail.TarnwellErrorHandler") << r.message;
}

TEST(TarnwellErrorHandler, LongSystemMessagesAreKeptWhole)
{
    // A category whose messages exceed any fixed formatting buffer.
    struct Verbose : boost::system::error_category {
        const char* name() const noexcept override { return "verbose"; }
        std::string message(int) const override { return std::string(600, 'm') + "end"; }
    } verbose;
    // An error_code keeps only a pointer to its category, so the local object must outlive it.
    const auto [type, what] = thrownBy(boost::system::error_code(42, verbose));
    EXPECT_EQ(type, "ConnectionFailException");
    // The category's message is 600 + 3 = 603 characters, and all of them must follow the prefix.
    EXPECT_EQ(what.size(), std::string(": ConnectionFailException: Unknown error code:42, message: ").size() + 603);
    EXPECT_EQ(what.substr(what.size() - 3), "end");
}

TEST(TarnwellErrorHandler, AnotherCategoryNamedTarnwellCountsAsTheDevice)
{
    struct Twin : boost::system::error_category {
        const char* name() const noexcept override { return "tarnwell"; }
        std::string message(int) const override { return "twin"; }
    } twin;
    // The twin is a different object, so comparing category addresses would miss it. Code 7 still
    // maps to the device's class, which shows that the handler goes by name.
    EXPECT_EQ(thrownBy(boost::system::error_code(7, twin)).first, "UnsupportedCommandException");
}

TEST(TarnwellErrorCategory, NamesAndMessages)
{
    const auto& category = tarnwell::tarnwell_error_category();
    EXPECT_STREQ(category.name(), "tarnwell");
    // Boost tells categories apart by address unless they carry an id, so repeated calls have to
    // return the same object.
    EXPECT_EQ(&category, &tarnwell::tarnwell_error_category());
    const std::pair<int, const char*> texts[] = {{1, "Request timeout"}, {2, "Already connected"},
        {3, "Connection Lost"}, {4, "Unauthorized Request"}, {5, "Request Timeout"}, {6, "Path Find Fail"},
        {7, "Unsupported Command"}, {8, "Connection Fail"}, {9, "Parse Invalid"}, {10, "Invalid Arguments"},
        {11, "Out Of Resource"}, {12, "Operation Fail"}, {13, "Invalid Data"}, {-1, "Unknown"}, {0, "Unknown"},
        {404, "Unknown"}};
    for (const auto& [code, text] : texts)
        EXPECT_EQ(category.message(code), text) << code;

    // The enum converts to an error_code implicitly and brings the device category with it.
    boost::system::error_code parse = tarnwell::TarnwellErrc::ParseInvalid;
    EXPECT_EQ(parse.value(), 9);
    EXPECT_EQ(&parse.category(), &category);
    // Any nonzero value counts as failed, negative ones included.
    EXPECT_TRUE(makeTarnwellError(-1).failed());
}

TEST(TarnwellErrorCategory, DeviceResultTexts)
{
    // Matching is exact and case-sensitive, so "Unauthorized" is not found. "done" gives -1 just
    // like an unknown word, so -1 alone does not tell success from an unrecognised failure.
    const std::pair<const char*, int> texts[] = {{"unauthorized", 4}, {"path_find_fail", 6},
        {"unsupported_command", 7}, {"invalid_arguments", 10}, {"out_of_resource", 11}, {"operation_fail", 12},
        {"invalid_data", 13}, {"done", -1}, {"", -1}, {"Unauthorized", -1}};
    for (const auto& [text, code] : texts)
        EXPECT_EQ(tarnwell::tarnwellCodeFromResultText(text), code) << text;
}

TEST(ExceptionBase, TextFormsAndCopies)
{
    // The form is position, ": ", type, then ": " and the message; an empty message drops its
    // separator as well.
    EXPECT_STREQ(ExceptionBase("boom").what(), ": ExceptionBase: boom");
    EXPECT_STREQ(ExceptionBase("").what(), ": ExceptionBase");
    EXPECT_STREQ(OperationFailException("").what(), ": OperationFailException");
    EXPECT_STREQ(InvalidArgumentsException("bad x").what(), ": InvalidArgumentsException: bad x");

    const ExceptionBase sited("msg", "map.cpp", "load", 42);
    EXPECT_EQ(sited.toString(), "map.cpp(42): ExceptionBase: msg");
    EXPECT_STREQ(ExceptionBase("msg", "f.cpp", "g", 0).what(), ": ExceptionBase: msg");

    const OperationFailException original("copied");
    const std::string before = original.what();
    // A copy must keep the text, type and message, along with the defaults for an unset position:
    // line -1 and placeholder names.
    const OperationFailException copy(original);
    EXPECT_EQ(copy.what(), before);
    EXPECT_EQ(copy.typeName(), "OperationFailException");
    EXPECT_EQ(copy.message(), "copied");
    EXPECT_EQ(copy.line(), -1);
    EXPECT_STREQ(copy.file(), "<unknown file>");
    EXPECT_STREQ(copy.function(), "<unknown func>");

    try {
        NORG_THROW(ParseInvalidException, "at site");
    } catch (const ExceptionBase& e) {
        // Only a positive line and the file name are checked, so editing this test does not break
        // it.
        EXPECT_GT(e.line(), 0);
        EXPECT_NE(std::string(e.what()).find("ExceptionsTest.cpp("), std::string::npos);
    }
}

TEST(TextEncoding, AnsiToUtf8KeepsUtf8AndReplacesBrokenBytes)
{
    EXPECT_EQ(norg::core::ansiToUtf8(""), "");
    EXPECT_EQ(norg::core::ansiToUtf8("Connection reset by peer"), "Connection reset by peer");
    EXPECT_EQ(norg::core::ansiToUtf8("K\xC3\xB6ln"), "K\xC3\xB6ln");
    // 0xFF can never occur in UTF-8 and becomes U+FFFD, the bytes EF BF BD. The literals are split
    // because "b" is a hex digit and would otherwise join the escape.
    EXPECT_EQ(norg::core::ansiToUtf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
}
