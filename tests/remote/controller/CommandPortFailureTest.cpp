// A failed connect to the command port is named by what failed, in the
// kinds the connection window words.
#include "remote/controller/CommandPortFailure.h"

#include <boost/asio/error.hpp>

#include <gtest/gtest.h>

#include <cerrno>

using namespace qz::varnelcore::tools::remote;
using qz::varnelcore::zenoh::OpenFailure;

// Resolver errors come in more than one Boost category, yet the three rows for a name that cannot
// be resolved must all give HostNotFound.
TEST(CommandPortFailure, ConnectErrorsAreNamedByWhatFailed) {
    namespace error = boost::asio::error;
    // Wraps an errno value in the system category. The table also has a refused connect in the
    // generic category, and both must give Refused, so the mapping cannot rest on one category
    // alone.
    const auto system = [](int e) { return boost::system::error_code(e, boost::system::system_category()); };
    struct Case {
        const char* name;
        boost::system::error_code error;
        OpenFailure kind;
    } cases[] = {
        {"name not found", error::host_not_found, OpenFailure::HostNotFound},
        {"name not found, try again", error::host_not_found_try_again, OpenFailure::HostNotFound},
        {"resolver: no such name", error::service_not_found, OpenFailure::HostNotFound},
        {"refused", system(ECONNREFUSED), OpenFailure::Refused},
        {"refused (generic)", boost::system::errc::make_error_code(boost::system::errc::connection_refused),
         OpenFailure::Refused},
        {"network unreachable", system(ENETUNREACH), OpenFailure::Unreachable},
        {"host unreachable", system(EHOSTUNREACH), OpenFailure::Unreachable},
        {"timed out", system(ETIMEDOUT), OpenFailure::TimedOut},
    };
    // The casts to int let a mismatch print both kinds as numbers; the row's name says which error
    // it was.
    for (const auto& c : cases) EXPECT_EQ(int(commandPortConnectFailure(c.error)), int(c.kind)) << c.name;
}
