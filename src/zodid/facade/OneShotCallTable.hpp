// Every row that `Zodid` runs one-shot, domain by domain. A public method may only run
// a row listed here, so the listing (`Zodid::callTable()`) cannot miss a call.
#pragma once

#include "zodid/facade/AccountAndAppCalls.hpp"
#include "zodid/facade/CommandAndFileCalls.hpp"
#include "zodid/facade/ConfigurationCalls.hpp"
#include "zodid/facade/McpFeedbackAndSkillCalls.hpp"
#include "zodid/facade/PluginCalls.hpp"
#include "zodid/facade/ThreadContentCalls.hpp"
#include "zodid/facade/ThreadLifecycleCalls.hpp"

namespace zodid::management_client {

using OneShotRows = decltype(thread_lifecycle::Rows{} +
                             thread_content::Rows{} +
                             command_and_files::Rows{} +
                             configuration::Rows{} +
                             plugins::Rows{} +
                             mcp_feedback_and_skills::Rows{} +
                             accounts_and_apps::Rows{});

template <const auto& Row>
constexpr bool isOneShotRow() {
    return contains<&Row>(OneShotRows{});
}

}  // namespace zodid::management_client
