// A result that carries nothing the caller uses: it reads from any JSON value, null
// included, writes {} and all its values compare equal. Each such result stays its own
// type:  struct ConfigWriteAck : coding::MemberlessResult<ConfigWriteAck> {};
#pragma once

#include "zodid/coding/ModelCoding.hpp"

namespace zodid::coding {

template <class Self>
struct MemberlessResult {
    static Self fromJSON(const Decoder&) { return Self{}; }
    [[nodiscard]] JSONValue toJSON() const { return JSONValue(JSONObject{}); }
    friend bool operator==(const Self&, const Self&) noexcept { return true; }
};

}  // namespace zodid::coding
