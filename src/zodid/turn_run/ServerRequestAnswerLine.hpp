// The line that answers one of the child's requests with a result the host made. It is made
// before the answer waits for room, and while it waits the answer is held only as these
// bytes: their capacity stays close to their size.
#pragma once

#include "zodid/DynamicTools.hpp"
#include "zodid/JSONValue.hpp"
#include "zodid/protocol/AppServerRequestID.hpp"

#include <string>
#include <string_view>

namespace zodid {

// {"id":…,"result":…} and its newline.
[[nodiscard]] std::string serverRequestAnswerLine(const AppServerRequestID& id, const JSONValue& result);
// The same with a dynamic tool's reply as the result: {"contentItems":[…],"success":…}, an
// image written "imageUrl". Its texts go straight into the line, never into a JSON value.
[[nodiscard]] std::string dynamicToolAnswerLine(const AppServerRequestID& id, const DynamicToolResult& result);
// The "result" of such a line, read back (null when it has none). Throws JSONError.
[[nodiscard]] JSONValue serverRequestAnswerResult(std::string_view line);

}  // namespace zodid
