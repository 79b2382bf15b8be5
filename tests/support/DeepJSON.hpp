// Values nested as deep as the JSON reader allows, and a thread with a small stack (a thread
// pool's, musl's default) to read them on: a step that took stack in proportion to the
// nesting would end the program there with a crash, in a debug build first.
#pragma once

#include "zodid/JSONValue.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zodid::tests {

inline constexpr std::size_t smallStackBytes = 256 * 1024;

// Runs `work` on a new thread whose stack is `smallStackBytes`.
inline void runOnSmallStack(const std::function<void()>& work) {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, smallStackBytes), 0);
    pthread_t thread;
    const auto body = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    const int started = pthread_create(&thread, &attributes, body, const_cast<std::function<void()>*>(&work));
    pthread_attr_destroy(&attributes);
    ASSERT_EQ(started, 0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

// `inner` inside `levels` containers, each an array or an object by `shape`: 'a' arrays,
// 'o' objects, 'm' the two by turns.
inline std::string nestedText(std::size_t levels, char shape, const std::string& inner) {
    std::string opening;
    std::string closing;
    for (std::size_t level = 0; level < levels; ++level) {
        const bool object = shape == 'o' || (shape == 'm' && level % 2 == 1);
        opening += object ? "{\"k\":" : "[";
        closing += object ? "}" : "]";
    }
    return opening + inner + std::string(closing.rbegin(), closing.rend());
}

// The error's text, or nothing when `read` succeeds.
inline std::optional<std::string> errorOf(const std::function<void()>& read) {
    try {
        read();
    } catch (const JSONError& error) {
        return error.what();
    }
    return std::nullopt;
}

// A deep text: `inner` in `levels` containers of `shape` (nestedText).
struct DeepCase {
    std::string name;
    char shape;
    std::size_t levels;
    std::string inner;
    bool valid;
};

// Each shape, with a scalar or an empty container at the deepest level the reader takes:
// through the fast reader; the sign of -0 and a long exponent through the other one; a
// fault at the bottom, or one level too deep, through the error's reading.
inline std::vector<DeepCase> deepestCases() {
    // Wrapped in this many containers, a scalar lies at the deepest level the reader takes.
    const std::size_t levels = JSONValue::maximumDepth - 1;
    std::vector<DeepCase> cases;
    for (const char shape : {'a', 'o', 'm'}) {
        const std::string name(1, shape);
        cases.push_back({name + " empty", shape, levels, "[]", true});
        cases.push_back({name + " empty object", shape, levels, "{}", true});
        cases.push_back({name + " number", shape, levels, "1.50", true});
        cases.push_back({name + " -0", shape, levels, "-0", true});
        cases.push_back({name + " exponent", shape, levels, "1e00000000000000000001", true});
        cases.push_back({name + " text", shape, levels, "\"a\\/b\\u00e9\"", true});
        cases.push_back({name + " fault", shape, levels, "tru", false});
        cases.push_back({name + " too deep", shape, levels + 1, "1", false});
    }
    return cases;
}

}  // namespace zodid::tests
