// Helpers for the model suites: read a model from JSON text, rewrite it (read, then
// write), describe a reading failure, and check a value's written form and read-back.
#pragma once

#include "zodid/AppServerErrorText.hpp"
#include "zodid/coding/Coding.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

namespace zodid::tests {

template <class T>
T readJSON(std::string_view json) {
    return coding::decode<T>(JSONValue::parse(json));
}

// The compact JSON the model writes after reading `json`.
template <class T>
std::string rewritten(std::string_view json) {
    return coding::encode(readJSON<T>(json)).serialized();
}

// The library's full text for the failure of reading `json`, or "<no failure>".
template <class T>
std::string decodingFailure(std::string_view json) {
    try {
        (void)readJSON<T>(json);
    } catch (const std::exception& error) {
        return appServerProtocolErrorDescription(error);
    }
    return "<no failure>";
}

inline std::string describeKind(coding::DecodingError::Kind kind) {
    switch (kind) {
        case coding::DecodingError::Kind::typeMismatch: return "typeMismatch";
        case coding::DecodingError::Kind::valueNotFound: return "valueNotFound";
        case coding::DecodingError::Kind::keyNotFound: return "keyNotFound";
        case coding::DecodingError::Kind::dataCorrupted: return "dataCorrupted";
    }
    return "?";
}

// A compact "<kind> <subject> at <path>" of the failure reading T from `json`, with "$"
// for the top level ("keyNotFound threadId at $"); "ok" when it reads.
template <class T>
std::string failureSummary(std::string_view json) {
    try {
        (void)readJSON<T>(json);
    } catch (const coding::DecodingError& error) {
        std::string path;
        for (const auto& component : error.codingPath()) path += (path.empty() ? "" : ".") + component;
        std::string text = describeKind(error.kind());
        if (!error.subject().empty()) text += " " + error.subject();
        return text + " at " + (path.empty() ? "$" : path);
    }
    return "ok";
}

// The written JSON text of `value` is `expected` (member order included), and it
// reads back equal.
template <class T>
void expectWrittenAndReadBack(const T& value, std::string_view expected) {
    const JSONValue written = coding::encode(value);
    EXPECT_EQ(written.serialized(), JSONValue::parse(expected).serialized());
    EXPECT_TRUE(coding::decode<T>(written) == value) << written.serialized();
}

// The written form of T read from `json`, or its failure as failureSummary gives it.
template <class T>
std::string rewrittenOrFailure(std::string_view json) {
    std::string failure = failureSummary<T>(json);
    return failure == "ok" ? rewritten<T>(json) : failure;
}

// Compact JSON text for a table's expected object or array, other texts unchanged.
inline std::string canonical(std::string_view expected) {
    if (!expected.empty() && (expected.front() == '{' || expected.front() == '[')) {
        return JSONValue::parse(expected).serialized();
    }
    return std::string(expected);
}

// One row of a lenient value set's table: the text read, the case it gives and the raw
// value that case writes.
template <class E>
struct LenientReading {
    const char* text;
    E expected;
    const char* written;
};

// Each text reads (from JSON and through fromLenientText) as its case, which writes its raw value.
template <class E>
void expectLenientReadings(std::initializer_list<LenientReading<E>> rows) {
    for (const auto& row : rows) {
        const auto read = coding::decode<E>(JSONValue(row.text));
        EXPECT_EQ(read, row.expected) << '"' << row.text << '"';
        EXPECT_EQ(coding::fromLenientText<E>(row.text), row.expected) << '"' << row.text << '"';
        EXPECT_EQ(coding::encode(read), JSONValue(row.written)) << '"' << row.text << '"';
    }
}

// A table column that turns JSON text into text (rewritten<T>, decodingFailure<T>, ...).
using ModelTextFunction = std::string (*)(std::string_view);

// A row of such a table: the column, the JSON text it is given and the text it must give.
struct OutcomeCase {
    ModelTextFunction outcome;
    std::string json;
    std::string expected;
};

inline void expectOutcomes(std::initializer_list<OutcomeCase> cases) {
    for (const auto& c : cases) EXPECT_EQ(c.outcome(c.json), canonical(c.expected)) << c.json;
}

}  // namespace zodid::tests
