// A smaller line limit for the app-server children a suite launches, and what the
// long-line suites run against it.
#pragma once

#include "zodid/JSONValue.hpp"
#include "zodid/process/AppServerOutput.hpp"

#include "support/ScopedTestSetting.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace zodid::tests {

// Children launched while it lives keep lines of at most `limit` bytes, so that a suite
// sees the line limit at work without writing hundreds of megabytes.
using ScopedAppServerLineLimit = ScopedTestSetting<std::size_t, &setAppServerLineLimitForTesting>;

// The limit the long-line suites run with.
inline constexpr std::size_t longLineTestLimit = std::size_t{8} << 20;
// Far past what that limit and the rest of the process could explain.
inline constexpr std::size_t longLineGrowthBound = longLineTestLimit + (std::size_t{128} << 20);
// How long a long-line case may take: only a fault runs it out (a sanitizer build on a busy
// machine took over 15 s).
inline constexpr auto longLineCaseTimeLimit = std::chrono::minutes(2);
// What the fake writes of its line without end: a library without the limit would hold all of it.
inline constexpr std::int64_t unendedLineBytes = std::int64_t{320} << 20;

// `steps`, then a line without end, then nothing more.
inline JSONArray thenUnendedLine(JSONArray steps) {
    steps.push_back(JSONObject{{"unendedLine", unendedLineBytes}});
    steps.push_back(JSONObject{{"hang", true}});
    return steps;
}

}  // namespace zodid::tests
