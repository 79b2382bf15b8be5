// The release of the vendor's agent source that the capability manifest was audited
// against, when, and with what findings. Constant data for applications.
#pragma once

#include <array>
#include <string_view>

namespace zodid {

struct ZodidSDKUpstreamBaseline {
    ZodidSDKUpstreamBaseline() = delete;

    // A placeholder: the vendor's repository address is not recorded here.
    static constexpr std::string_view repositoryURL = "https://example.com/zazazo/zodid";
    static constexpr std::string_view commit = "5e1f0a9c2b7d4e6f8a3c1b0d9e2f7a6c5b4d3e21";
    static constexpr std::string_view auditedAt = "2026-09-28";
    static const std::array<std::string_view, 12> notes;
};

}  // namespace zodid
