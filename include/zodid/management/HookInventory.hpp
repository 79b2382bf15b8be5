// The result of "hooks/list": for each working folder reported, the hooks that apply
// there and the warnings and errors met while collecting them. A hook's `key` is what
// the hook toggle addresses.
#pragma once

#include "zodid/HookRuns.hpp"
#include "zodid/coding/ModelCoding.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zodid {

// The time-out is "timeoutSec" and the plugin id "pluginId" on the wire. A missing or
// null hash reads as "" and a missing or null trust status as untrusted; both are
// always written.
struct HookMetadata {
    std::string key;
    HookEventName eventName;
    HookHandlerType handlerType;
    std::optional<std::string> matcher;
    std::optional<std::string> command;
    std::optional<std::string> server;
    std::optional<std::string> tool;
    std::int64_t timeoutSeconds = 0;
    std::optional<std::string> statusMessage;
    std::optional<std::int64_t> additionalContextLimit;
    std::string sourcePath;
    HookSource source = HookSource::unknown;
    std::optional<std::string> pluginID;
    std::int64_t displayOrder = 0;
    bool enabled = false;
    bool isManaged = false;
    std::string currentHash;
    HookTrustStatus trustStatus = HookTrustStatus::untrusted;

    friend bool operator==(const HookMetadata&, const HookMetadata&) = default;
    static HookMetadata fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct HookErrorInfo {
    std::string path;
    std::string message;

    friend bool operator==(const HookErrorInfo&, const HookErrorInfo&) = default;
    static HookErrorInfo fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// The three lists default to empty and are always written.
struct HooksListEntry {
    std::string cwd;
    std::vector<HookMetadata> hooks;
    std::vector<std::string> warnings;
    std::vector<HookErrorInfo> errors;

    friend bool operator==(const HooksListEntry&, const HooksListEntry&) = default;
    static HooksListEntry fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct HooksListResponse {
    std::vector<HooksListEntry> data;

    friend bool operator==(const HooksListResponse&, const HooksListResponse&) = default;
    static HooksListResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

}  // namespace zodid
