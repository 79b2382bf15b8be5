// The app-server's model catalogue, one page of "model/list" at a time, and the
// capabilities of the configured model provider ("modelProvider/capabilities/read").
// Everything is stored as received: no member is computed or normalised.
#pragma once

#include "zodid/OptionValues.hpp"
#include "zodid/coding/ModelCoding.hpp"
#include "zodid/coding/ValueSet.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zodid {

// An open text value: any string is valid and is written back unchanged.
struct ModelInputModality {
    std::string rawValue;

    ModelInputModality() = default;
    ModelInputModality(std::string raw) : rawValue(std::move(raw)) {}
    ModelInputModality(const char* raw) : rawValue(raw) {}

    static const ModelInputModality text, image, audio;
    static constexpr bool isOpenValueSet = true;
    friend bool operator==(const ModelInputModality&, const ModelInputModality&) = default;
};

inline const ModelInputModality ModelInputModality::text{"text"};
inline const ModelInputModality ModelInputModality::image{"image"};
inline const ModelInputModality ModelInputModality::audio{"audio"};

// An open text value: any string is valid and is written back unchanged.
struct ModelMultiAgentVersion {
    std::string rawValue;

    ModelMultiAgentVersion() = default;
    ModelMultiAgentVersion(std::string raw) : rawValue(std::move(raw)) {}
    ModelMultiAgentVersion(const char* raw) : rawValue(raw) {}

    static const ModelMultiAgentVersion disabled, v1, v2;
    static constexpr bool isOpenValueSet = true;
    friend bool operator==(const ModelMultiAgentVersion&, const ModelMultiAgentVersion&) = default;
};

inline const ModelMultiAgentVersion ModelMultiAgentVersion::disabled{"disabled"};
inline const ModelMultiAgentVersion ModelMultiAgentVersion::v1{"v1"};
inline const ModelMultiAgentVersion ModelMultiAgentVersion::v2{"v2"};

struct ModelUpgradeInfo {
    std::string model;
    std::optional<std::string> upgradeCopy;
    std::optional<std::string> modelLink;
    std::optional<std::string> migrationMarkdown;
    // Kept as received; the library gives it no unit.
    std::optional<std::int64_t> retirementAt;

    friend bool operator==(const ModelUpgradeInfo&, const ModelUpgradeInfo&) = default;
    static ModelUpgradeInfo fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// An availability notice shown with a model.
struct ModelAvailabilityNux {
    std::string message;

    friend bool operator==(const ModelAvailabilityNux&, const ModelAvailabilityNux&) = default;
    static ModelAvailabilityNux fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct ModelServiceTier {
    std::string id;
    std::string name;
    std::string description;

    friend bool operator==(const ModelServiceTier&, const ModelServiceTier&) = default;
    static ModelServiceTier fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct ReasoningEffortOption {
    ModelReasoningEffort reasoningEffort;
    std::string description;

    friend bool operator==(const ReasoningEffortOption&, const ReasoningEffortOption&) = default;
    static ReasoningEffortOption fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// One model of the catalogue. The speed tiers and service tiers default to empty lists
// and are always written.
struct ZodidModelDescriptor {
    std::string id;
    std::string model;
    std::optional<std::string> upgrade;
    std::optional<ModelUpgradeInfo> upgradeInfo;
    std::optional<ModelAvailabilityNux> availabilityNux;
    std::string displayName;
    std::string description;
    std::optional<std::string> modelSpecialty;
    bool hidden = false;
    std::vector<ReasoningEffortOption> supportedReasoningEfforts;
    ModelReasoningEffort defaultReasoningEffort;
    std::vector<ModelInputModality> inputModalities;
    bool supportsPersonality = false;
    std::optional<ModelMultiAgentVersion> multiAgentVersion;
    std::vector<std::string> additionalSpeedTiers;
    std::vector<ModelServiceTier> serviceTiers;
    std::optional<std::string> defaultServiceTier;
    bool isDefault = false;

    friend bool operator==(const ZodidModelDescriptor&, const ZodidModelDescriptor&) = default;
    static ZodidModelDescriptor fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// One page of the catalogue; no cursor marks the last page.
struct ModelListResponse {
    std::vector<ZodidModelDescriptor> data;
    std::optional<std::string> nextCursor;

    friend bool operator==(const ModelListResponse&, const ModelListResponse&) = default;
    static ModelListResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct ModelProviderCapabilitiesReadResponse {
    bool namespaceTools = false;
    bool imageGeneration = false;
    bool webSearch = false;

    friend bool operator==(const ModelProviderCapabilitiesReadResponse&,
                           const ModelProviderCapabilitiesReadResponse&) = default;
    static ModelProviderCapabilitiesReadResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

}  // namespace zodid
