// Scenarios in which the library cannot start its threads (a thread limit, made up with
// support::failThreadStartsForTesting): each runs in a child process of its own (a
// death test, run afresh from the suite's program), so a start failure that ends the
// host ends only that child, and the armed failures reach no other test.
#pragma once

#include "zodid/support/ThreadStart.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

namespace zodid::tests {

// Runs the scenario, prints "outcome: " and what it returned, and exits 0 at once (what
// the scenario left running ends with this process).
[[noreturn]] inline void reportOutcome(const std::function<std::string()>& scenario) {
    const std::string outcome = scenario();
    support::failThreadStartsForTesting(0);
    std::fprintf(stderr, "outcome: %s\n", outcome.c_str());
    std::fflush(stderr);
    std::_Exit(0);
}

// The scenario lives through its thread-start failures and returns exactly `expected`.
inline void expectHostLives(const std::function<std::string()>& scenario, const std::string& expected) {
    std::string pattern = "outcome: ";
    for (const char each : expected) {
        if (std::string_view("\\.[](){}*+?|^$").find(each) != std::string_view::npos) pattern += '\\';
        pattern += each;
    }
    pattern += '\n';
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(reportOutcome(scenario), ::testing::ExitedWithCode(0), pattern);
}

}  // namespace zodid::tests
