/*
 * Maps the marketplace and plugin responses to and from JSON, and works out how a listed plugin is
 * addressed in a later request. The JSON half passes one static field table per type to both the
 * decode and the encode helper. The addressing half starts at a decoded marketplace entry, whose
 * requestTarget yields a local or a remote PluginRequestTarget, or nothing when no usable
 * identifier exists. That target is a variant whose accessors give the parts, and its hash covers
 * the kind, the marketplace and the plugin name so that it can key unordered containers.
 */
#include "zodid/management/PluginListings.hpp"

#include "zodid/coding/Coding.hpp"

namespace zodid {

namespace {

const auto& marketplaceInterfaceFields() {
    static const auto fields = coding::fields(coding::optional(&MarketplaceInterface::displayName, "displayName"));
    return fields;
}

// Both the path and the message are required, so a load error names the marketplace it belongs to.
const auto& marketplaceLoadErrorInfoFields() {
    static const auto fields =
        coding::fields(coding::required(&MarketplaceLoadErrorInfo::marketplacePath, "marketplacePath"),
                       coding::required(&MarketplaceLoadErrorInfo::message, "message"));
    return fields;
}

// The path is optional and decides the addressing later: requestTarget treats an entry with a path
// as local and one without as remote.
const auto& pluginMarketplaceEntryFields() {
    static const auto fields = coding::fields(coding::required(&PluginMarketplaceEntry::name, "name"),
                                              coding::optional(&PluginMarketplaceEntry::path, "path"),
                                              coding::optional(&PluginMarketplaceEntry::interface, "interface"),
                                              coding::required(&PluginMarketplaceEntry::plugins, "plugins"));
    return fields;
}

// Only marketplaces is required. Load errors and featured identifiers have fallbacks, so their
// absence does not show after decoding, while remoteSyncError stays optional and keeps absence
// visible. The member featuredPluginIDs and the key featuredPluginIds differ in case, so copy
// neither spelling to the other.
const auto& pluginListResponseFields() {
    static const auto fields =
        coding::fields(coding::required(&PluginListResponse::marketplaces, "marketplaces"),
                       coding::defaulted(&PluginListResponse::marketplaceLoadErrors, "marketplaceLoadErrors"),
                       coding::optional(&PluginListResponse::remoteSyncError, "remoteSyncError"),
                       coding::defaulted(&PluginListResponse::featuredPluginIDs, "featuredPluginIds"));
    return fields;
}

// Unlike in the list response, marketplaceLoadErrors is required here, so the two tables cannot be
// merged without changing which input is accepted.
const auto& pluginInstalledResponseFields() {
    static const auto fields =
        coding::fields(coding::required(&PluginInstalledResponse::marketplaces, "marketplaces"),
                       coding::required(&PluginInstalledResponse::marketplaceLoadErrors, "marketplaceLoadErrors"));
    return fields;
}

const auto& pluginReadResponseFields() {
    static const auto fields = coding::fields(coding::required(&PluginReadResponse::plugin, "plugin"));
    return fields;
}

// The contents may be absent from a response that is otherwise well formed, so callers have to
// test the optional before using it.
const auto& pluginSkillReadResponseFields() {
    static const auto fields = coding::fields(coding::optional(&PluginSkillReadResponse::contents, "contents"));
    return fields;
}

const auto& pluginInstallResponseFields() {
    static const auto fields =
        coding::fields(coding::required(&PluginInstallResponse::authPolicy, "authPolicy"),
                       coding::required(&PluginInstallResponse::appsNeedingAuth, "appsNeedingAuth"));
    return fields;
}

}  // namespace

// Returns a copy of the path for a local target and an empty optional for a remote one;
// remoteMarketplaceName is the mirror image, so exactly one of the two has a value.
std::optional<std::string> PluginRequestTarget::marketplacePath() const {
    if (const auto* local = std::get_if<Local>(&storage_)) return local->marketplacePath;
    return std::nullopt;
}

std::optional<std::string> PluginRequestTarget::remoteMarketplaceName() const {
    if (const auto* remote = std::get_if<Remote>(&storage_)) return remote->marketplaceName;
    return std::nullopt;
}

const std::string& PluginRequestTarget::pluginName() const noexcept {
    // The explicit reference return type matters: without it the lambda would return a copy, and
    // the method would hand out a reference to a destroyed temporary. As written, the reference
    // points into storage_ and lasts only as long as the target keeps its current value.
    return std::visit([](const auto& target) -> const std::string& { return target.pluginName; }, storage_);
}

// A marketplace path settles the matter first, giving a local target made from the path and the
// plugin's name even when the plugin also has remote identifiers. With no path, a share context
// holding "r1" beats the plugin's own "r2" and gives a remote target for "r1". If the context
// holds an empty string, the result is nullopt although "r2" exists.
std::optional<PluginRequestTarget> PluginMarketplaceEntry::requestTarget(const PluginSummary& plugin) const {
    if (path) return PluginRequestTarget::local(*path, plugin.name);
    // A share context's identifier wins even when empty: the plugin's own is not consulted.
    const std::string* remoteID = plugin.shareContext     ? &plugin.shareContext->remotePluginID
                                  : plugin.remotePluginID ? &*plugin.remotePluginID
                                                          : nullptr;
    // Null means neither source offered an identifier, and it has to be tested before the pointer
    // is dereferenced by empty().
    if (remoteID == nullptr || remoteID->empty()) return std::nullopt;
    // A remote target carries this entry's name and the remote identifier, not plugin.name, which
    // only the local form uses.
    return PluginRequestTarget::remote(name, *remoteID);
}

MarketplaceInterface MarketplaceInterface::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<MarketplaceInterface>(decoder, marketplaceInterfaceFields());
}

JSONValue MarketplaceInterface::toJSON() const { return coding::encodeFieldValue(*this, marketplaceInterfaceFields()); }

MarketplaceLoadErrorInfo MarketplaceLoadErrorInfo::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<MarketplaceLoadErrorInfo>(decoder, marketplaceLoadErrorInfoFields());
}

JSONValue MarketplaceLoadErrorInfo::toJSON() const {
    return coding::encodeFieldValue(*this, marketplaceLoadErrorInfoFields());
}

PluginMarketplaceEntry PluginMarketplaceEntry::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<PluginMarketplaceEntry>(decoder, pluginMarketplaceEntryFields());
}

JSONValue PluginMarketplaceEntry::toJSON() const {
    return coding::encodeFieldValue(*this, pluginMarketplaceEntryFields());
}

PluginListResponse PluginListResponse::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<PluginListResponse>(decoder, pluginListResponseFields());
}

JSONValue PluginListResponse::toJSON() const { return coding::encodeFieldValue(*this, pluginListResponseFields()); }

PluginInstalledResponse PluginInstalledResponse::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<PluginInstalledResponse>(decoder, pluginInstalledResponseFields());
}

JSONValue PluginInstalledResponse::toJSON() const {
    return coding::encodeFieldValue(*this, pluginInstalledResponseFields());
}

PluginReadResponse PluginReadResponse::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<PluginReadResponse>(decoder, pluginReadResponseFields());
}

JSONValue PluginReadResponse::toJSON() const { return coding::encodeFieldValue(*this, pluginReadResponseFields()); }

PluginSkillReadResponse PluginSkillReadResponse::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<PluginSkillReadResponse>(decoder, pluginSkillReadResponseFields());
}

JSONValue PluginSkillReadResponse::toJSON() const {
    return coding::encodeFieldValue(*this, pluginSkillReadResponseFields());
}

PluginInstallResponse PluginInstallResponse::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<PluginInstallResponse>(decoder, pluginInstallResponseFields());
}

JSONValue PluginInstallResponse::toJSON() const { return coding::encodeFieldValue(*this, pluginInstallResponseFields()); }

}  // namespace zodid

std::size_t std::hash<zodid::PluginRequestTarget>::operator()(const zodid::PluginRequestTarget& target) const noexcept {
    using Target = zodid::PluginRequestTarget;
    // Mixes one value into a running hash. The result depends on argument order, so swapping the
    // marketplace and the plugin name feeds different steps. With seed 1 the shifts give 64 and 0,
    // so the value is increased by the constant plus 64 and then XORed with 1. The arithmetic is
    // unsigned, so overflow wraps and is well defined.
    const auto combine = [](std::size_t seed, std::size_t value) {
        return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
    };
    const std::hash<std::string> hashText;
    // The kind goes in as 0 or 1 so that a local and a remote target with the same two strings
    // start from different inputs.
    const std::size_t kind = target.kind() == Target::Kind::local ? 0 : 1;
    // The kind test must agree with the alternative held, because std::get throws on a mismatch
    // and an exception leaving this noexcept function ends the program. A third kind would take
    // the Remote branch, so it would need its own case here.
    const std::string& marketplace = target.kind() == Target::Kind::local
                                         ? std::get<Target::Local>(target.storage()).marketplacePath
                                         : std::get<Target::Remote>(target.storage()).marketplaceName;
    return combine(combine(std::hash<std::size_t>{}(kind), hashText(marketplace)), hashText(target.pluginName()));
}
