#include "zodid/ThreadRecord.hpp"

namespace zodid {

JSONValue ReviewTarget::jsonValue() const {
    struct Writer {
        JSONValue operator()(const BaseBranch& target) const {
            return coding::taggedObject("baseBranch", JSONValue(JSONObject{{"branch", JSONValue(target.branch)}}));
        }
        JSONValue operator()(const Commit& target) const {
            return coding::taggedObject("commit", JSONValue(JSONObject{{"sha", JSONValue(target.sha)},
                                                                       {"title", coding::encode(target.title)}}));
        }
        JSONValue operator()(const Custom& target) const {
            return coding::taggedObject("custom",
                                        JSONValue(JSONObject{{"instructions", JSONValue(target.instructions)}}));
        }
        JSONValue operator()(const UncommittedChanges&) const {
            return coding::taggedObject("uncommittedChanges", JSONValue(JSONObject{}));
        }
    };
    return std::visit(Writer{}, storage_);
}

JSONObject ThreadMetadataGitInfoUpdate::jsonObject() const {
    JSONObject object;
    branch.writeInto(object, "branch");
    sha.writeInto(object, "sha");
    originURL.writeInto(object, "originUrl");
    return object;
}

}  // namespace zodid
