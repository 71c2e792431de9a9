#pragma once

#include <boost/system/error_code.hpp>

namespace norg::robot_platforms::detail {

// Error-handler policy of the synchronous call adapter: turns a failed
// error code into the matching SDK exception.
class TarnwellErrorHandler {
public:
    // Returns when `error` does not fail; otherwise throws:
    // - device codes (category "tarnwell"): the exception class of the code,
    //   or ConnectionFailException "tarnwell error code:<n>, message: <text>";
    // - connection reset/aborted: ConnectionLostException; timed out:
    //   ConnectionTimeOutException; cancelled (the caller's stop):
    //   OperationCancelledException "stopped", logged as no warning;
    //   anything else: ConnectionFailException "Unknown error code:<n>,
    //   message: <text>" (warned about).
    static void handleError(const boost::system::error_code& error);
};

} // namespace norg::robot_platforms::detail
