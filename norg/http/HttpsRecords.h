#pragma once
// Records of one HTTP(S) exchange with the device: the request the caller
// builds and the response it gets back.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace norg::robot_platforms::detail {

// A request header value: `text` when isText, else `number` in decimal.
struct HttpsHeaderValue {
    bool isText = true;
    std::int32_t number = 0;
    std::string text;
};

// One part of a multipart form: the content of the file named by `text`
// when fromFile is non-zero, else `text` itself.
struct HttpsFormField {
    std::int32_t fromFile = 0;
    std::string text;
};

struct TarnwellHttpsRequest {
    TarnwellHttpsRequest() = default;
    TarnwellHttpsRequest(std::string method_, std::string path_) : method(std::move(method_)), path(std::move(path_)) {}

    std::string method;  // sent as given, e.g. "PUT"
    std::string path;    // with its own leading slash
    std::map<std::string, HttpsHeaderValue> headers;
    std::vector<std::uint8_t> body;                    // empty: no body
    std::map<std::string, HttpsFormField> formFields;  // non-empty: a multipart form, in place of the body
};

struct TarnwellHttpsResponse {
    std::string statusLine;  // of the last response (redirects followed), without its line end
    int statusCode = 0;      // from statusLine; 0 when it cannot be read
    std::map<std::string, HttpsHeaderValue> headers;  // of every response, later lines replacing earlier ones
    std::vector<std::uint8_t> body;
};

} // namespace norg::robot_platforms::detail
