// Every row that `Zodid` runs one-shot, domain by domain. A public method may only run
// a row listed here, so the listing (`Zodid::callTable()`) cannot miss a call.
#pragma once

#include "zodid/management_client/CommandAndFileCalls.hpp"
#include "zodid/management_client/ConfigurationCalls.hpp"
#include "zodid/management_client/ThreadLifecycleCalls.hpp"

#include <tuple>
#include <type_traits>

namespace zodid::management_client {

inline constexpr auto oneShotRows =
    std::tuple_cat(thread_lifecycle::rows, command_and_files::rows, configuration::rows);

template <const auto& Row>
constexpr bool isOneShotRow() {
    return std::apply(
        [](const auto*... rows) {
            return ([&] {
                if constexpr (std::is_same_v<std::remove_cvref_t<decltype(*rows)>, std::remove_cvref_t<decltype(Row)>>) {
                    return rows == &Row;
                } else {
                    return false;
                }
            }() || ...);
        },
        oneShotRows);
}

}  // namespace zodid::management_client
