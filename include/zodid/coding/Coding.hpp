// The JSON coding toolkit every model of the library reads and writes itself with.
#pragma once

#include "zodid/JSONValue.hpp"
#include "zodid/coding/Codecs.hpp"
#include "zodid/coding/Decoder.hpp"
#include "zodid/coding/DecodingError.hpp"
#include "zodid/coding/Fields.hpp"
#include "zodid/coding/MemberlessResult.hpp"
#include "zodid/coding/TaggedUnion.hpp"
#include "zodid/coding/ValueSet.hpp"
#include "zodid/coding/ValueSetCodec.hpp"
