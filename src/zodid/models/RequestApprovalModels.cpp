/*
 * Converts approval kinds and permission profiles to and from their raw forms. Unknown kinds keep
 * their text, and a profile part that is null counts as absent in both directions.
 */
#include "zodid/RequestApprovalModels.hpp"

#include "zodid/coding/Coding.hpp"

namespace zodid {

// Made here rather than copied from `command` and `writeStdin`: the reader threads get
// here while the host's exit may destroy those.
CommandApprovalKind CommandApprovalKind::fromRawValue(std::string raw) {
    // Known kinds store no text, since rawValue returns a literal for them.
    if (raw == "command") return CommandApprovalKind(Kind::command, {});
    if (raw == "writeStdin") return CommandApprovalKind(Kind::writeStdin, {});
    return unknown(std::move(raw));
}

std::string CommandApprovalKind::rawValue() const {
    switch (kind_) {
        case Kind::command: return "command";
        case Kind::writeStdin: return "writeStdin";
        case Kind::unknown: break;
    }
    // Reached for unknown kinds, giving back the text that fromRawValue received.
    return unknownRaw_;
}

JSONObject permissionProfileJSONObject(const std::optional<JSONValue>& network,
                                       const std::optional<JSONValue>& fileSystem) {
    JSONObject object;
    // Leaves the key out for a null value as well as for a missing one, so null is never written
    // for either part.
    if (network && !network->isNull()) object.set("network", *network);
    if (fileSystem && !fileSystem->isNull()) object.set("fileSystem", *fileSystem);
    return object;
}

PermissionProfileParts decodePermissionProfile(const JSONObject* object) {
    if (object == nullptr) return {};
    const auto presentValue = [](const JSONValue* value) -> std::optional<JSONValue> {
        if (value == nullptr || value->isNull()) return std::nullopt;
        return *value;
    };
    const JSONValue* fileSystem = object->find("fileSystem");
    // The second spelling is tried only if the first key is missing. With "fileSystem": null
    // beside a filled "file_system", the null wins and the part is absent.
    if (fileSystem == nullptr) fileSystem = object->find("file_system");
    return {presentValue(object->find("network")), presentValue(fileSystem)};
}

template <PermissionProfileRole role>
PermissionProfile<role> PermissionProfile<role>::fromJSON(const coding::Decoder& decoder) {
    auto parts = decodePermissionProfile(&decoder.object());
    return {std::move(parts.network), std::move(parts.fileSystem)};
}

template <PermissionProfileRole role>
JSONValue PermissionProfile<role>::toJSON() const {
    return JSONValue(permissionProfileJSONObject(network, fileSystem));
}

// The member definitions are in this source file, so other files can link only the roles
// instantiated here; a new role needs its own line.
template struct PermissionProfile<PermissionProfileRole::requested>;
template struct PermissionProfile<PermissionProfileRole::granted>;

}  // namespace zodid
