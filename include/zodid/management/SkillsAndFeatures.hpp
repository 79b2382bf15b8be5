// The results of the experimental-feature calls, the feedback upload and the skills
// listing, which holds one entry per working folder with the skills and the errors
// found there.
#pragma once

#include "zodid/management/PluginDetails.hpp"

#include "zodid/coding/ModelCoding.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zodid {

// The result of "feedback/upload".
struct FeedbackUploadResponse {
    std::string threadID;

    friend bool operator==(const FeedbackUploadResponse&, const FeedbackUploadResponse&) = default;
    static FeedbackUploadResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct ExperimentalFeature {
    std::string name;
    // Any string, kept as received.
    std::string stage;
    std::optional<std::string> displayName;
    std::optional<std::string> description;
    std::optional<std::string> announcement;
    bool enabled = false;
    bool defaultEnabled = false;

    friend bool operator==(const ExperimentalFeature&, const ExperimentalFeature&) = default;
    static ExperimentalFeature fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// The result of "experimentalFeature/list": one page.
struct ExperimentalFeatureListResponse {
    std::vector<ExperimentalFeature> data;
    // Passed back to get the next page.
    std::optional<std::string> nextCursor;

    friend bool operator==(const ExperimentalFeatureListResponse&, const ExperimentalFeatureListResponse&) = default;
    static ExperimentalFeatureListResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// The result of "experimentalFeature/enablement/set": feature name to enabled flag.
struct ExperimentalFeatureEnablementSetResponse {
    std::map<std::string, bool> enablement;

    friend bool operator==(const ExperimentalFeatureEnablementSetResponse&,
                           const ExperimentalFeatureEnablementSetResponse&) = default;
    static ExperimentalFeatureEnablementSetResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct SkillErrorInfo {
    std::string path;
    std::string message;

    friend bool operator==(const SkillErrorInfo&, const SkillErrorInfo&) = default;
    static SkillErrorInfo fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// Both lists are required: an entry without either fails the listing.
struct SkillsListEntry {
    std::string cwd;
    std::vector<SkillSummary> skills;
    std::vector<SkillErrorInfo> errors;

    friend bool operator==(const SkillsListEntry&, const SkillsListEntry&) = default;
    static SkillsListEntry fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// The result of "skills/list".
struct SkillsListResponse {
    std::vector<SkillsListEntry> data;

    friend bool operator==(const SkillsListResponse&, const SkillsListResponse&) = default;
    static SkillsListResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

}  // namespace zodid
