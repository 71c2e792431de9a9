#pragma once

// The device error codes in one table. Each row:
//   X(code, enumerator, exception class, text the error handler throws with,
//     text of the error category (nullptr: "Unknown"),
//     device result text ("codestr") that selects the code (nullptr: none))
// Codes 1 to 13 belong to the device client's error category; 400 to 504 are
// HTTP statuses that the HTTP side reports under the same category.
#define NORG_DEVICE_ERROR_TABLE(X)                                                                            \
    X(1, ConnectionTimeout, ConnectionTimeOutException, "connection timeout", "Request timeout", nullptr)      \
    X(2, AlreadyConnected, AlreadyConnectedException, "already connected", "Already connected", nullptr)       \
    X(3, ConnectionLost, ConnectionLostException, "connection lost", "Connection Lost", nullptr)               \
    X(4, UnauthorizedRequest, UnauthorizedRequestException, "unauthorized request", "Unauthorized Request",    \
        "unauthorized")                                                                                        \
    X(5, RequestTimeout, RequestTimeOutException, "request timeout", "Request Timeout", nullptr)               \
    X(6, PathFindFail, PathFindFailException, "path find fail", "Path Find Fail", "path_find_fail")            \
    X(7, UnsupportedCommand, UnsupportedCommandException, "unsupported command", "Unsupported Command",        \
        "unsupported_command")                                                                                 \
    X(8, ConnectionFail, ConnectionFailException, "connection fail", "Connection Fail", nullptr)               \
    X(9, ParseInvalid, ParseInvalidException, "parse invalid", "Parse Invalid", nullptr)                       \
    X(10, InvalidArguments, InvalidArgumentsException, "invalid arguments", "Invalid Arguments",               \
        "invalid_arguments")                                                                                   \
    X(11, OutOfResource, OutOfResourceException, "out of resource", "Out Of Resource", "out_of_resource")      \
    X(12, OperationFail, OperationFailException, "operation fail", "Operation Fail", "operation_fail")         \
    X(13, InvalidData, InvalidDataException, "invalid data", "Invalid Data", "invalid_data")                   \
    X(400, HttpBadRequest, HttpBadRequestException, "bad request", nullptr, nullptr)                           \
    X(401, HttpUnauthorized, HttpUnauthorizedException, "unauthorized", nullptr, nullptr)                      \
    X(403, HttpForbidden, HttpForbiddenException, "forbidden", nullptr, nullptr)                               \
    X(404, HttpNotFound, HttpNotFoundException, "not found", nullptr, nullptr)                                 \
    X(500, HttpInternalServerError, HttpInternalServerErrorException, "internal server error", nullptr,        \
        nullptr)                                                                                               \
    X(504, HttpGatewayTimeout, HttpGatewayTimeoutException, "gateway timeout", nullptr, nullptr)
