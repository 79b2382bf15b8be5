// Checks for result types that carry a credential. None of them may let the credential
// reach the test's own output: they assert without printing values or written JSON, and
// a caller names the failing row by its number, never by its input.
#pragma once

#include "zodid/AppServerErrorText.hpp"
#include "zodid/AppServerRPCClient+Decode.hpp"
#include "zodid/ThreadRunError.hpp"
#include "zodid/coding/Coding.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace zodid::tests {

inline bool containsText(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// Every text that a failure to read `json` as T shows: the decoding error's parts, the
// library's description of it and the stream error of the result decoder. Empty when
// `json` reads.
template <class T>
std::vector<std::string> credentialFailureTexts(std::string_view json) {
    const JSONValue value = JSONValue::parse(json);
    std::vector<std::string> texts;
    try {
        (void)coding::decode<T>(value);
    } catch (const coding::DecodingError& error) {
        texts.push_back(error.what());
        texts.push_back(error.subject());
        texts.insert(texts.end(), error.codingPath().begin(), error.codingPath().end());
        if (error.underlyingDescription()) texts.push_back(*error.underlyingDescription());
        texts.push_back(appServerProtocolErrorDescription(error));
    }
    try {
        (void)AppServerRPCClient::decode<T>(value);
    } catch (const ThreadRunError& error) {
        EXPECT_TRUE(error.kind() == ThreadRunError::Kind::streamError);
        EXPECT_TRUE(std::string_view(error.what()).starts_with("App-server decode error at "));
        texts.push_back(error.what());
    }
    return texts;
}

// Reading `json` as T fails, and no text of the failure shows `secret`.
template <class T>
void expectFailureHidesSecret(std::string_view json, std::string_view secret, int row) {
    const auto texts = credentialFailureTexts<T>(json);
    EXPECT_FALSE(texts.empty()) << "row " << row << " was read";
    for (const auto& text : texts) EXPECT_FALSE(containsText(text, secret)) << "row " << row;
}

// `value`'s own printer and the test framework's both show "<redacted>" and never `secret`.
template <class T>
void expectPrintedRedacted(const T& value, std::string_view secret, int row) {
    std::ostringstream stream;
    stream << value;
    for (const auto& printed : {stream.str(), testing::PrintToString(value)}) {
        EXPECT_TRUE(containsText(printed, "<redacted>")) << "row " << row;
        EXPECT_FALSE(containsText(printed, secret)) << "row " << row;
    }
}

// `value` is written as exactly `expected` (member order included) and reads back equal.
template <class T>
void expectCredentialRoundTrip(const T& value, std::string_view expected, int row) {
    const JSONValue written = coding::encode(value);
    EXPECT_TRUE(written.serialized() == JSONValue::parse(expected).serialized()) << "row " << row;
    EXPECT_TRUE(coding::decode<T>(written) == value) << "row " << row;
}

}  // namespace zodid::tests
