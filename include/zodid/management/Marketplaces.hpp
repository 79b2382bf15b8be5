// Results of adding, removing and upgrading plugin marketplaces. Every member is
// required except the removed marketplace's installed root.
#pragma once

#include "zodid/coding/ModelCoding.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zodid {

struct MarketplaceAddResponse {
    std::string marketplaceName;
    std::string installedRoot;
    bool alreadyAdded = false;

    friend bool operator==(const MarketplaceAddResponse&, const MarketplaceAddResponse&) = default;
    static MarketplaceAddResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct MarketplaceRemoveResponse {
    std::string marketplaceName;
    std::optional<std::string> installedRoot;

    friend bool operator==(const MarketplaceRemoveResponse&, const MarketplaceRemoveResponse&) = default;
    static MarketplaceRemoveResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// One marketplace whose upgrade failed.
struct MarketplaceUpgradeErrorInfo {
    std::string marketplaceName;
    std::string message;

    friend bool operator==(const MarketplaceUpgradeErrorInfo&, const MarketplaceUpgradeErrorInfo&) = default;
    static MarketplaceUpgradeErrorInfo fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// The three lists are always written, empty ones too.
struct MarketplaceUpgradeResponse {
    std::vector<std::string> selectedMarketplaces;
    std::vector<std::string> upgradedRoots;
    std::vector<MarketplaceUpgradeErrorInfo> errors;

    friend bool operator==(const MarketplaceUpgradeResponse&, const MarketplaceUpgradeResponse&) = default;
    static MarketplaceUpgradeResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

}  // namespace zodid
