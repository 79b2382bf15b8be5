// Notifications numbered 1, 2, ... by the fake ("test/numbered" with {"n": number}), and
// what a subscriber that keeps the newest few receives of them.
#pragma once

#include "zodid/ZodidControlSession.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <numeric>
#include <optional>
#include <vector>

namespace zodid::tests {

// The number of a numbered notification; nullopt for any other.
[[nodiscard]] inline std::optional<int> numberOf(const ZodidControlNotification& notification) {
    if (notification.method != "test/numbered" || !notification.params) return std::nullopt;
    const JSONValue* number = notification.params->find("n");
    const auto value = number != nullptr ? number->intValue() : std::nullopt;
    return value ? std::optional<int>(static_cast<int>(*value)) : std::nullopt;
}

// What a reader of a stream that keeps the newest `kept` undelivered gets of 1 to `last`,
// however far it fell behind meanwhile: some of the older ones (not necessarily a run of
// them), then every one of the newest `kept`, all in the order sent.
[[nodiscard]] inline ::testing::AssertionResult inOrderWithTheNewest(const std::vector<int>& received, int last,
                                                                      int kept) {
    if (std::ranges::adjacent_find(received, std::greater_equal<>()) != received.end()) {
        return ::testing::AssertionFailure() << "not in the order sent: " << ::testing::PrintToString(received);
    }
    std::vector<int> newest(static_cast<std::size_t>(kept));
    std::iota(newest.begin(), newest.end(), last - kept + 1);
    if (received.size() < newest.size() || !std::equal(newest.begin(), newest.end(), received.end() - kept)) {
        return ::testing::AssertionFailure() << "not every one of the newest " << kept
                                             << " arrived: " << ::testing::PrintToString(received);
    }
    return ::testing::AssertionSuccess();
}

}  // namespace zodid::tests
