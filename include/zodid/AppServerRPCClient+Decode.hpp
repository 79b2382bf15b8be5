// The result decoding of AppServerRPCClient: request<Result>() and decode<Result>(),
// through the coding toolkit. Include it where results are decoded into their types.
#pragma once

#include "zodid/AppServerErrorText.hpp"
#include "zodid/AppServerRPCClient.hpp"
#include "zodid/ThreadRunError.hpp"
#include "zodid/coding/Coding.hpp"

namespace zodid {

template <class Result>
Result AppServerRPCClient::request(const std::string& method, std::optional<JSONValue> params, std::stop_token stop) {
    return decode<Result>(requestResult(method, std::move(params), std::move(stop)));
}

template <class Result>
Result AppServerRPCClient::decode(const JSONValue& result) {
    try {
        return coding::decode<Result>(result);
    } catch (const coding::DecodingError& error) {
        throw ThreadRunError::streamError(appServerProtocolErrorDescription(error));
    }
}

}  // namespace zodid
