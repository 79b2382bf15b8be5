// The result decoding of AppServerRPCClient's request<Result>() and decode<Result>(),
// through the coding toolkit. Include it where results are decoded into their types.
#pragma once

#include "zodid/AppServerErrorText.hpp"
#include "zodid/AppServerRPCClient.hpp"
#include "zodid/ThreadRunError.hpp"
#include "zodid/coding/Coding.hpp"

namespace zodid {

template <class Result>
struct AppServerRPCResultDecoder {
    // A mismatch throws ThreadRunError::streamError naming the coding path.
    static Result decode(const JSONValue& result) {
        try {
            return coding::decode<Result>(result);
        } catch (const coding::DecodingError& error) {
            throw ThreadRunError::streamError(appServerProtocolErrorDescription(error));
        }
    }
};

}  // namespace zodid
