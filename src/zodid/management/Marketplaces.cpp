/*
 * Converts the results of adding, removing and upgrading marketplaces between JSON and C++
 * structs. Each result type, and the error record for upgrades, has one field table used for both
 * reading and writing, so the two directions cannot drift apart.
 */
#include "zodid/management/Marketplaces.hpp"

#include "zodid/coding/Coding.hpp"

namespace zodid {

namespace {

const auto& addFields() {
    // The alreadyAdded flag is required, so a repeated add can be told from a first one without
    // guessing from the other members.
    static const auto fields =
        coding::fields(coding::required(&MarketplaceAddResponse::marketplaceName, "marketplaceName"),
                       coding::required(&MarketplaceAddResponse::installedRoot, "installedRoot"),
                       coding::required(&MarketplaceAddResponse::alreadyAdded, "alreadyAdded"));
    return fields;
}

const auto& removeFields() {
    // The installed root is optional here though an add requires it, so code handling a removal
    // must cope with having no path.
    static const auto fields =
        coding::fields(coding::required(&MarketplaceRemoveResponse::marketplaceName, "marketplaceName"),
                       coding::optional(&MarketplaceRemoveResponse::installedRoot, "installedRoot"));
    return fields;
}

const auto& upgradeErrorFields() {
    static const auto fields =
        coding::fields(coding::required(&MarketplaceUpgradeErrorInfo::marketplaceName, "marketplaceName"),
                       coding::required(&MarketplaceUpgradeErrorInfo::message, "message"));
    return fields;
}

const auto& upgradeFields() {
    // Upgraded roots and errors travel in one response, so an upgrade can succeed for some
    // marketplaces and fail for others. All three keys are required: a run without errors still
    // has to send errors, and a caller must look at it even when roots were upgraded.
    static const auto fields =
        coding::fields(coding::required(&MarketplaceUpgradeResponse::selectedMarketplaces, "selectedMarketplaces"),
                       coding::required(&MarketplaceUpgradeResponse::upgradedRoots, "upgradedRoots"),
                       coding::required(&MarketplaceUpgradeResponse::errors, "errors"));
    return fields;
}

}  // namespace

MarketplaceAddResponse MarketplaceAddResponse::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<MarketplaceAddResponse>(decoder, addFields());
}

JSONValue MarketplaceAddResponse::toJSON() const { return coding::encodeFieldValue(*this, addFields()); }

MarketplaceRemoveResponse MarketplaceRemoveResponse::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<MarketplaceRemoveResponse>(decoder, removeFields());
}

JSONValue MarketplaceRemoveResponse::toJSON() const { return coding::encodeFieldValue(*this, removeFields()); }

MarketplaceUpgradeErrorInfo MarketplaceUpgradeErrorInfo::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<MarketplaceUpgradeErrorInfo>(decoder, upgradeErrorFields());
}

JSONValue MarketplaceUpgradeErrorInfo::toJSON() const { return coding::encodeFieldValue(*this, upgradeErrorFields()); }

MarketplaceUpgradeResponse MarketplaceUpgradeResponse::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<MarketplaceUpgradeResponse>(decoder, upgradeFields());
}

JSONValue MarketplaceUpgradeResponse::toJSON() const { return coding::encodeFieldValue(*this, upgradeFields()); }

}  // namespace zodid
