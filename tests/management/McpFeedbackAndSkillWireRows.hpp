// The control session's wire rows for its skills listing, MCP server login and reload,
// and feedback upload; ZodidControlSessionWireTests.cpp runs them.
#pragma once

#include "zodid/ZodidControlSession.hpp"

#include "support/WireTable.hpp"

#include <vector>

namespace zodid::tests {

std::vector<WireRow<ZodidControlSession>> mcpFeedbackAndSkillSessionWireRows();

}  // namespace zodid::tests
