// The configuration, model, environment, remote-control, hook, skill and device-key
// calls. "skills/extraRoots/set" is the one notification among them.
#pragma once

#include "zodid/management_client/CallRows.hpp"

namespace zodid::management_client::configuration {

inline constexpr auto setSkillExtraRoots = notification("skills/extraRoots/set", always("extraRoots"));

using Rows = RowList<&setSkillExtraRoots>;

}  // namespace zodid::management_client::configuration
