/*
 * Converts a configuration value to JSON by copying it recursively, children before the array or
 * object that holds them; the source is left unchanged.
 */
#include "zodid/ZodidConfigValue.hpp"

namespace zodid {

JSONValue configValueToJSONValue(const ZodidConfigValue& value) {
    switch (value.kind()) {
        case ZodidConfigValue::Kind::string: return JSONValue(*value.stringValue());
        // The integer goes in as a double, which holds every whole number up to 2^53 exactly.
        case ZodidConfigValue::Kind::integer: return JSONValue(static_cast<double>(*value.integerValue()));
        case ZodidConfigValue::Kind::double_: return JSONValue(*value.doubleValue());
        case ZodidConfigValue::Kind::boolean: return JSONValue(*value.boolValue());
        case ZodidConfigValue::Kind::array: {
            JSONArray array;
            array.reserve(value.arrayValue()->size());
            for (const auto& element : *value.arrayValue()) array.push_back(configValueToJSONValue(element));
            return JSONValue(std::move(array));
        }
        case ZodidConfigValue::Kind::object: {
            JSONObject object;
            object.reserve(value.objectValue()->size());
            // Members are added in the source map's key order.
            for (const auto& [key, member] : *value.objectValue()) object.set(key, configValueToJSONValue(member));
            return JSONValue(std::move(object));
        }
    }
    // Reached only if kind() yields none of the kinds above, each of which returns.
    return JSONValue();
}

}  // namespace zodid
