// The result of calls whose result is not used: it reads from any JSON value, null included.
#pragma once

#include "zodid/coding/MemberlessResult.hpp"

namespace zodid {

struct EmptyRPCResponse : coding::MemberlessResult<EmptyRPCResponse> {};

}  // namespace zodid
