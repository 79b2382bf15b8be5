// The token usage of a turn's last model request as the app-server reports it ("last"),
// not the sum over the turn (a turn that calls a tool makes several requests); carried
// by the turn.completed event and by a completed `Turn`. Its JSON form uses snake-case
// keys only.
#pragma once

#include "zodid/coding/ModelCoding.hpp"

#include <cstdint>
#include <optional>

namespace zodid {

struct Usage {
    std::optional<std::int64_t> totalTokens;
    std::int64_t inputTokens = 0;
    std::int64_t cachedInputTokens = 0;
    std::int64_t outputTokens = 0;
    std::optional<std::int64_t> modelContextWindow;

    friend bool operator==(const Usage&, const Usage&) = default;
    static Usage fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

}  // namespace zodid
