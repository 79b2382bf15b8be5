// What a model's public header needs to declare its codec: JSONValue and the name of
// the decoder. The member table and the rest of the toolkit stay in the model's .cpp.
#pragma once

#include "zodid/JSONValue.hpp"

namespace zodid::coding {
class Decoder;
}  // namespace zodid::coding
