// Scenarios in which the library cannot start its threads (a thread limit, made up with
// support::failThreadStartsForTesting): each runs in a child process of its own (a
// death test, run afresh from the suite's program), so a start failure that ends the
// host ends only that child, and the armed failures reach no other test.
#pragma once

#include "zodid/support/ThreadStart.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

namespace zodid::tests {

// From now on the system itself refuses every thread this process starts: their default
// stack is larger than any address space. For a scenario's child process only.
inline void refuseEveryThreadStartForGood() {
    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    ::pthread_attr_setstacksize(&attributes, std::size_t{1} << 48);
    ::pthread_setattr_default_np(&attributes);
    ::pthread_attr_destroy(&attributes);
}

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
