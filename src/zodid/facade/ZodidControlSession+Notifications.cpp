/*
 * Turns a raw control notification, a method name with optional JSON params, into a typed account
 * or thread event. Both readers return nullopt when the params are missing or don't fit. Neither
 * keeps state or changes the notification, so a caller can try one after the other.
 */
#include "zodid/ZodidControlSession.hpp"
#include "zodid/management/Accounts.hpp"

namespace zodid {

namespace {

// A missing key and a member of another type, JSON null included, both give nullopt. The string is
// copied, so the result may outlive the object.
std::optional<std::string> stringMember(const JSONValue& object, std::string_view key) {
    const JSONValue* member = object.find(key);
    if (member == nullptr || !member->isString()) return std::nullopt;
    return *member->stringValue();
}

}  // namespace

std::optional<ZodidAccountControlNotification> ZodidControlNotification::accountNotification() const {
    if (!params) return std::nullopt;
    // Params that could not be written out (a number that is not finite) never read.
    try {
        (void)params->serialized();
    } catch (const JSONError&) {
        return std::nullopt;
    }
    return accountControlNotification(method, params);
}

std::optional<ZodidThreadLifecycleNotification> ZodidControlNotification::threadLifecycleNotification() const {
    using Lifecycle = ZodidThreadLifecycleNotification;
    if (!params || !params->isObject()) return std::nullopt;
    const JSONValue& object = *params;
    // These three methods share one shape, a string threadId at the top level. Only one of the
    // returns below runs, so each may move the id.
    if (method == "thread/archived" || method == "thread/deleted" || method == "thread/compacted") {
        auto threadID = stringMember(object, "threadId");
        if (!threadID) return std::nullopt;
        if (method == "thread/archived") return Lifecycle{Lifecycle::Archived{std::move(*threadID)}};
        if (method == "thread/deleted") return Lifecycle{Lifecycle::Deleted{std::move(*threadID)}};
        return Lifecycle{Lifecycle::Compacted{std::move(*threadID)}};
    }
    // Here the id lies one level down: {"thread": {"id": "t1"}} gives Unarchived with "t1", while
    // a top-level threadId is ignored.
    if (method == "thread/unarchived") {
        const JSONValue* thread = object.find("thread");
        if (thread == nullptr || !thread->isObject()) return std::nullopt;
        auto threadID = stringMember(*thread, "id");
        if (!threadID) return std::nullopt;
        return Lifecycle{Lifecycle::Unarchived{std::move(*threadID)}};
    }
    if (method == "thread/name/updated") {
        auto threadID = stringMember(object, "threadId");
        auto name = stringMember(object, "name");
        // Both strings are required, so a name of null gives no notification, though an empty
        // string still counts as a name.
        if (!threadID || !name) return std::nullopt;
        return Lifecycle{Lifecycle::NameUpdated{std::move(*threadID), std::move(*name)}};
    }
    return std::nullopt;
}

}  // namespace zodid
