// The result of calls whose result is not used: it reads from any JSON value, null included.
#pragma once

#include "zodid/coding/Coding.hpp"

namespace zodid {

struct EmptyRPCResponse {
    static EmptyRPCResponse fromJSON(const coding::Decoder&) { return {}; }
    [[nodiscard]] JSONValue toJSON() const { return JSONValue(JSONObject{}); }
    friend bool operator==(const EmptyRPCResponse&, const EmptyRPCResponse&) = default;
};

}  // namespace zodid
