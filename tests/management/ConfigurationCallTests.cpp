// The configuration, model, hook, skill and device-key calls: their wire rows.
#include "OneShotWireRows.hpp"

namespace zodid::tests {

std::vector<OneShotWireRow> configurationWireRows() {
    using Strings = std::vector<std::string>;
    return {
        {"setSkillExtraRootsDuplicatesKept", [](const Zodid& z) { z.setSkillExtraRoots(Strings{"/r2", "/r1", "/r2"}); },
         {"skills/extraRoots/set", R"({"extraRoots":["/r2","/r1","/r2"]})", true}},
        {"setSkillExtraRootsEmptyList", [](const Zodid& z) { z.setSkillExtraRoots(Strings{}); },
         {"skills/extraRoots/set", R"({"extraRoots":[]})", true}},
    };
}

}  // namespace zodid::tests
