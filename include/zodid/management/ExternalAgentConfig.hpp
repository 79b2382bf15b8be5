// Detecting and importing another agent's configuration: the migration items the
// server finds, the id of an import, and the record of past imports.
#pragma once

#include "zodid/coding/ModelCoding.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zodid {

// One thing that can be migrated. A detect result lists them; the import call sends
// the chosen ones back. Null "cwd" or "details" reads as absent.
struct ExternalAgentConfigMigrationItem {
    std::string itemType;
    std::string description;
    std::optional<std::string> cwd;
    std::optional<JSONValue> details;

    friend bool operator==(const ExternalAgentConfigMigrationItem&, const ExternalAgentConfigMigrationItem&) = default;
    static ExternalAgentConfigMigrationItem fromJSON(const coding::Decoder& decoder);
    // The item's own form: an absent "cwd" or "details" is left out.
    [[nodiscard]] JSONValue toJSON() const;
    // The form an import request sends: an absent "cwd" or "details" is written as null.
    [[nodiscard]] JSONValue importRequestJSON() const;
};

struct ExternalAgentConfigDetectResponse {
    std::vector<ExternalAgentConfigMigrationItem> items;

    friend bool operator==(const ExternalAgentConfigDetectResponse&, const ExternalAgentConfigDetectResponse&) = default;
    static ExternalAgentConfigDetectResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct ExternalAgentConfigImportResponse {
    std::string importID;

    friend bool operator==(const ExternalAgentConfigImportResponse&, const ExternalAgentConfigImportResponse&) = default;
    static ExternalAgentConfigImportResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// One past import; the outcomes are kept as the server sent them.
struct ExternalAgentConfigImportHistory {
    std::string importID;
    std::int64_t completedAtMilliseconds = 0;
    std::vector<JSONValue> successes;
    std::vector<JSONValue> failures;

    friend bool operator==(const ExternalAgentConfigImportHistory&, const ExternalAgentConfigImportHistory&) = default;
    static ExternalAgentConfigImportHistory fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct ExternalAgentConfigImportHistoriesReadResponse {
    std::vector<ExternalAgentConfigImportHistory> data;

    friend bool operator==(const ExternalAgentConfigImportHistoriesReadResponse&,
                           const ExternalAgentConfigImportHistoriesReadResponse&) = default;
    static ExternalAgentConfigImportHistoriesReadResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

}  // namespace zodid
