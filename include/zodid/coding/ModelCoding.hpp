// What a model's public header needs to declare its codec: JSONValue and the names of
// the decoder and of the codec template. A header that declares value-set traits adds
// ValueSet.hpp. The member table and the rest of the toolkit (Coding.hpp) stay in the
// model's .cpp.
#pragma once

#include "zodid/JSONValue.hpp"

namespace zodid::coding {

class Decoder;

// Specialised per type: static T decode(const Decoder&); static JSONValue encode(const T&).
// A header declares a specialisation where a type reads or writes unlike its kind.
template <class T, class Enable = void>
struct JSONCodec;

}  // namespace zodid::coding
