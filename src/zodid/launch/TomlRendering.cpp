/*
 * Turns configuration values into the text of "--config" arguments. flattenConfigOverridesForCLI
 * walks nested objects, extending a dotted path, and adds one "path=value" entry for whatever else
 * it reaches, with the right side written by toTomlValueForCLI. The latter recurses through arrays
 * and the objects inside them. Nothing is kept between calls, and the path handed down also tells
 * an error message where a bad number sits.
 */
#include "zodid/launch/AppServerLaunch.hpp"
#include "zodid/ZodidProcessError.hpp"

#include <charconv>
#include <cmath>

namespace zodid {

namespace {

const char* const emptyKeyText = "Zodid config override keys must be non-empty strings";

// True for a key TOML accepts without quotes. Explicit ASCII ranges keep the answer independent of
// the locale. "my-key_1" passes, while "a.b" does not, since a bare dot would split it into two
// nested keys.
bool isBareKey(const std::string& key) {
    if (key.empty()) return false;
    for (const char c : key) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                             c == '-';
        if (!allowed) return false;
    }
    return true;
}

// Shortest round-trip digits, always in a form TOML reads as a float: exponent
// notation below 1e-4 and above 2^53, else a decimal point ("1.0").
std::string tomlDouble(double value) {
    char buffer[64];
    const double magnitude = std::fabs(value);
    // Zero is kept out of the exponent form and becomes "0.0". 0.00001 gives "1e-05", 1e17 gives
    // "1e+17", and 3.0 gives "3", which gains its ".0" below. With fixed notation held to this
    // range, 64 characters are ample.
    const bool exponential = magnitude != 0 && (magnitude < 1e-4 || magnitude > 9007199254740992.0);
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                      exponential ? std::chars_format::scientific : std::chars_format::fixed);
    std::string text(buffer, result.ptr);
    if (!exponential && text.find('.') == std::string::npos) text += ".0";
    return text;
}

}  // namespace

std::string quoteForTomlCLI(std::string_view text) {
    const std::string json = quotedJSONString(text);
    std::string quoted;
    quoted.reserve(json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
        if (json[i] == '\\' && i + 1 < json.size() && json[i + 1] == '/') {
            quoted += '/';  // in case the JSON writer escapes the solidus
            ++i;
        } else if (json[i] == '\x7f') {
            quoted += "\\u007f";  // a TOML basic string forbids a raw DEL
        } else {
            quoted += json[i];
        }
    }
    return quoted;
}

std::string toTomlValueForCLI(const ZodidConfigValue& value, const std::string& path) {
    using Kind = ZodidConfigValue::Kind;
    switch (value.kind()) {
        case Kind::string: return quoteForTomlCLI(*value.stringValue());
        case Kind::integer: return std::to_string(*value.integerValue());
        case Kind::double_: {
            const double number = *value.doubleValue();
            // Must come before tomlDouble, which has no such test and would add ".0" to the text
            // of a NaN.
            if (!std::isfinite(number)) {
                throw ZodidProcessError::invalidConfigOverride("Zodid config override at " + path +
                                                               " must be a finite number");
            }
            return tomlDouble(number);
        }
        case Kind::boolean: return *value.boolValue() ? "true" : "false";
        case Kind::array: {
            std::string text = "[";
            const auto& elements = *value.arrayValue();
            for (std::size_t i = 0; i < elements.size(); ++i) {
                if (i != 0) text += ", ";
                text += toTomlValueForCLI(elements[i], path + "[" + std::to_string(i) + "]");
            }
            return text + "]";
        }
        // An inline table, such as {a = 1, "b.c" = true}. Flattening gets here just for objects
        // inside arrays, because it splits the others into dotted paths or writes "={}" itself.
        case Kind::object: {
            std::string text = "{";
            bool first = true;
            for (const auto& [key, member] : *value.objectValue()) {  // std::map: UTF-8 byte order
                if (key.empty()) throw ZodidProcessError::invalidConfigOverride(emptyKeyText);
                if (!first) text += ", ";
                first = false;
                text += isBareKey(key) ? key : quoteForTomlCLI(key);
                text += " = " + toTomlValueForCLI(member, path + "." + key);
            }
            return text + "}";
        }
    }
    return {};
}

void flattenConfigOverridesForCLI(const ZodidConfigValue& value, const std::string& prefix,
                                  std::vector<std::string>& into) {
    const auto* object = value.objectValue();
    if (object == nullptr) {
        // Without a prefix there is no name to assign to, so a bare root value adds nothing.
        if (!prefix.empty()) into.push_back(prefix + "=" + toTomlValueForCLI(value, prefix));
        return;
    }
    if (object->empty()) {
        // An empty object has no members to carry its path, so it needs an entry of its own.
        if (!prefix.empty()) into.push_back(prefix + "={}");
        return;
    }
    // {"a": {"b": 1, "c": [true]}} adds "a.b=1" and then "a.c=[true]". If a later key throws, the
    // entries already added stay in `into`.
    for (const auto& [key, member] : *object) {
        if (key.empty()) throw ZodidProcessError::invalidConfigOverride(emptyKeyText);
        const std::string path = prefix.empty() ? key : prefix + "." + key;
        if (member.objectValue() != nullptr) {
            flattenConfigOverridesForCLI(member, path, into);
        } else {
            into.push_back(path + "=" + toTomlValueForCLI(member, path));
        }
    }
}

}  // namespace zodid
