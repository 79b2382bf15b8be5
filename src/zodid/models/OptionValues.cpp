/*
 * Reads a collaboration mode from a bare string or from an object's "mode" member, and writes it
 * as a string in either case.
 */
#include "zodid/OptionValues.hpp"

#include "zodid/coding/Coding.hpp"

namespace zodid::coding {

namespace {

// The mode string itself; an unknown one fails where it was read.
struct CollaborationModeStringCodec {
    static CollaborationMode decode(const Decoder& decoder) {
        const std::string& text = decoder.string();
        if (auto mode = fromRawValue<CollaborationMode>(text)) return *mode;
        decoder.failDataCorrupted("Unknown collaboration mode: " + text);
    }
};

}  // namespace

CollaborationMode JSONCodec<CollaborationMode>::decode(const Decoder& decoder) {
    if (decoder.value().isString()) return CollaborationModeStringCodec::decode(decoder);
    (void)decoder.object();
    // Uses the string codec, not this one, so "mode" must itself be a string; a nested {"mode":
    // {"mode": ...}} is refused.
    return decoder.required<CollaborationMode, CollaborationModeStringCodec>("mode");
}

JSONValue JSONCodec<CollaborationMode>::encode(CollaborationMode value) {
    return JSONValue(std::string(rawValue(value)));
}

}  // namespace zodid::coding
