/*
 * Sorts a Boost connect error by its category before its number, since the same number means
 * different things in different categories; a category not tested for counts as Unreachable.
 */
#include "remote/controller/CommandPortFailure.h"

#include <boost/asio/error.hpp>

namespace qz::varnelcore::tools::remote {

zenoh::OpenFailure commandPortConnectFailure(const boost::system::error_code& error) {
    const auto& category = error.category();
    if (category == boost::asio::error::get_netdb_category() || category == boost::asio::error::get_addrinfo_category())
        return zenoh::OpenFailure::HostNotFound;
    // On POSIX both categories carry errno values.
    if (category == boost::system::system_category() || category == boost::system::generic_category())
        return zenoh::connectFailureOf(error.value());
    return zenoh::OpenFailure::Unreachable;
}

}  // namespace qz::varnelcore::tools::remote
