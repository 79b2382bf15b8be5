// The one-shot wire table, one list per domain, written from the app-server's method
// tables. ZodidOneShotTests.cpp runs them all and checks that they cover every call.
#pragma once

#include "support/WireTable.hpp"

#include <vector>

namespace zodid::tests {

std::vector<OneShotWireRow> threadLifecycleWireRows();
std::vector<OneShotWireRow> threadContentWireRows();
std::vector<OneShotWireRow> commandAndFileWireRows();
std::vector<OneShotWireRow> configurationWireRows();
std::vector<OneShotWireRow> pluginWireRows();
std::vector<OneShotWireRow> mcpFeedbackAndSkillWireRows();
std::vector<OneShotWireRow> accountAndAppWireRows();

}  // namespace zodid::tests
