/*
 * Converts token usage to and from JSON through one table that pairs members with their snake_case
 * keys and marks them required or optional; both directions read that table, so a key changed
 * there changes in reading and writing alike.
 */
#include "zodid/Usage.hpp"

#include "zodid/coding/Coding.hpp"

namespace zodid {

namespace {

const auto& usageFields() {
    // Built on the first call and shared afterwards; initialization of a function-local static is
    // thread-safe.
    static const auto fields = coding::fields(coding::optional(&Usage::totalTokens, "total_tokens"),
                                              coding::required(&Usage::inputTokens, "input_tokens"),
                                              coding::required(&Usage::cachedInputTokens, "cached_input_tokens"),
                                              coding::required(&Usage::outputTokens, "output_tokens"),
                                              coding::optional(&Usage::modelContextWindow, "model_context_window"));
    return fields;
}

}  // namespace

Usage Usage::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<Usage>(decoder, usageFields());
}

JSONValue Usage::toJSON() const { return coding::encodeFieldValue(*this, usageFields()); }

}  // namespace zodid
