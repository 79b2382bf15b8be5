// Which app-server methods, notifications and server requests the library supports,
// and how far, as constant data for applications that drive the agent. Nothing in the
// library reads it; it changes no behaviour.
#pragma once

#include "zodid/coding/ModelCoding.hpp"
#include "zodid/coding/ValueSet.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zodid {

enum class ZodidCapabilityStability { stable, experimental, legacy };
enum class ZodidCapabilityStatus { implemented, compatibilityOnly, notIntegrated, notExposed, notApplicable };
enum class ZodidCapabilityTestStatus { integrationTested, unitTested, notTested };

}  // namespace zodid

template <>
struct zodid::coding::ValueSetTraits<zodid::ZodidCapabilityStability> {
    static constexpr std::string_view typeName = "ZodidCapabilityStability";
    static constexpr std::array rawValues{
        std::pair{ZodidCapabilityStability::stable, std::string_view("stable")},
        std::pair{ZodidCapabilityStability::experimental, std::string_view("experimental")},
        std::pair{ZodidCapabilityStability::legacy, std::string_view("legacy")}};
};

template <>
struct zodid::coding::ValueSetTraits<zodid::ZodidCapabilityStatus> {
    static constexpr std::string_view typeName = "ZodidCapabilityStatus";
    static constexpr std::array rawValues{
        std::pair{ZodidCapabilityStatus::implemented, std::string_view("implemented")},
        std::pair{ZodidCapabilityStatus::compatibilityOnly, std::string_view("compatibilityOnly")},
        std::pair{ZodidCapabilityStatus::notIntegrated, std::string_view("notIntegrated")},
        std::pair{ZodidCapabilityStatus::notExposed, std::string_view("notExposed")},
        std::pair{ZodidCapabilityStatus::notApplicable, std::string_view("notApplicable")}};
};

template <>
struct zodid::coding::ValueSetTraits<zodid::ZodidCapabilityTestStatus> {
    static constexpr std::string_view typeName = "ZodidCapabilityTestStatus";
    static constexpr std::array rawValues{
        std::pair{ZodidCapabilityTestStatus::integrationTested, std::string_view("integrationTested")},
        std::pair{ZodidCapabilityTestStatus::unitTested, std::string_view("unitTested")},
        std::pair{ZodidCapabilityTestStatus::notTested, std::string_view("notTested")}};
};

namespace zodid {

struct ZodidCapabilityManifestEntry {
    std::string method;  // JSON-RPC method of a request, notification or server request
    ZodidCapabilityStability stability = ZodidCapabilityStability::stable;
    ZodidCapabilityStatus sdkStatus = ZodidCapabilityStatus::implemented;
    ZodidCapabilityStatus velquistStatus = ZodidCapabilityStatus::implemented;
    ZodidCapabilityStatus uiStatus = ZodidCapabilityStatus::implemented;
    ZodidCapabilityTestStatus testStatus = ZodidCapabilityTestStatus::integrationTested;

    friend bool operator==(const ZodidCapabilityManifestEntry&, const ZodidCapabilityManifestEntry&) = default;

    static ZodidCapabilityManifestEntry fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

class ZodidStableCapabilityManifest {
public:
    ZodidStableCapabilityManifest() = delete;

    // All 56 rows, built once on first use (safe from several threads at once).
    static const std::vector<ZodidCapabilityManifestEntry>& entries();
    // The first row whose method equals `method` exactly.
    static std::optional<ZodidCapabilityManifestEntry> entry(std::string_view method);
    // The 54 methods of the agent's stable schema: every row but the two compatibility paths.
    static const std::vector<std::string>& stableSchemaTokens();
};

}  // namespace zodid
