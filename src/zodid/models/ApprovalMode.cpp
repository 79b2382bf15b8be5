/*
 * Converts an approval policy between its typed form and JSON, which is a plain string for the
 * simple modes and an object with the single key "granular" for the mode that carries flags.
 * Reading and writing are not mirror images: "on-failure" is accepted as input but becomes
 * on-request, and JSON output never contains it.
 */
#include "zodid/ApprovalMode.hpp"

#include "zodid/coding/Coding.hpp"

#include <map>
#include <string>

namespace zodid {

namespace {

const auto& granularApprovalModeFields() {
    using Flags = GranularApprovalMode;
    // All five flags are required, so a partial granular object is rejected rather than filled in
    // with defaults.
    static const auto fields = coding::fields(coding::required(&Flags::sandboxApproval, "sandbox_approval"),
                                              coding::required(&Flags::rules, "rules"),
                                              coding::required(&Flags::skillApproval, "skill_approval"),
                                              coding::required(&Flags::requestPermissions, "request_permissions"),
                                              coding::required(&Flags::mcpElicitations, "mcp_elicitations"));
    return fields;
}

}  // namespace

GranularApprovalMode GranularApprovalMode::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<GranularApprovalMode>(decoder, granularApprovalModeFields());
}

JSONValue GranularApprovalMode::toJSON() const { return coding::encodeFieldValue(*this, granularApprovalModeFields()); }

std::optional<ApprovalMode> ApprovalMode::fromRawValue(std::string_view raw) {
    if (raw == "never") return never;
    // Both spellings give the same mode: "on-failure" comes back as onRequest and is written again
    // as "on-request".
    if (raw == "on-request" || raw == "on-failure") return onRequest;
    if (raw == "untrusted") return untrusted;
    // "granular" also ends here, because a bare string cannot carry the flags.
    return std::nullopt;
}

std::string_view ApprovalMode::rawValue() const noexcept {
    switch (kind_) {
        case Kind::granular: return "granular";
        case Kind::never: return "never";
        case Kind::onRequest: return "on-request";
        case Kind::onFailure: return "on-failure";
        case Kind::untrusted: return "untrusted";
    }
    // Reached only when kind_ holds a value outside the enumerators.
    return {};
}

JSONValue ApprovalMode::jsonValue() const {
    switch (kind_) {
        case Kind::granular: return JSONValue(JSONObject{{"granular", coding::encode(flags_)}});
        // This differs from rawValue(), which still reports "on-failure" for the same kind.
        case Kind::onFailure: return JSONValue("on-request");
        default: return JSONValue(rawValue());
    }
}

JSONValue ApprovalMode::toJSON() const { return jsonValue(); }

ApprovalMode ApprovalMode::fromJSON(const coding::Decoder& decoder) {
    if (const auto* text = decoder.value().stringValue()) {
        // An unmatched string skips the object branch and goes straight to the failure at the end.
        if (auto mode = fromRawValue(*text)) return *mode;
    } else {
        // Why a granular object failed is not reported: every failure reads the same.
        try {
            const auto members = decoder.decode<std::map<std::string, GranularApprovalMode>>();
            if (const auto found = members.find("granular"); found != members.end()) return granular(found->second);
        } catch (const coding::DecodingError&) {
        }
    }
    // No return follows, so this call must leave by throwing.
    decoder.failDataCorrupted("Unsupported approval policy");
}

}  // namespace zodid
