/*
 * Reports an unknown tag as corrupted data at the path of "type" itself, with a default JSONValue
 * standing in when the key is absent.
 */
#include "zodid/coding/TaggedUnion.hpp"

namespace zodid::coding {

void failUnknownTag(const Decoder& decoder, std::string description) {
    const JSONValue missing;
    const auto* tag = decoder.value().find("type");
    const CodingPathNode node{decoder.path(), "type", std::nullopt};
    Decoder(tag != nullptr ? *tag : missing, &node).failDataCorrupted(std::move(description));
}

}  // namespace zodid::coding
