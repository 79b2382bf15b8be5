// The management calls as data: for every wire shape, its method, how its params are
// sent and, per argument, the wire key and the rule that decides whether and how the
// key is sent. `Zodid::callTable()` lists the rows the one-shot calls run, so that a
// caller (or a test) can check every call against the app-server's method tables.
#pragma once

#include <string>
#include <vector>

namespace zodid {

// When an argument's key is in the params.
enum class ZodidKeyRule {
    always,          // always, with the argument's value
    whenGiven,       // only when the optional argument is given (a given false included)
    onlyWhenTrue,    // only when the bool argument is true
    nullWhenAbsent,  // always: the value, or JSON null when the argument is absent
    threeState,      // a value, JSON null to clear, or left out when unchanged
};

enum class ZodidParamsPresence {
    object,         // a params object, possibly {}
    none,           // no "params" member
    noneWhenEmpty,  // no "params" member when no key was sent
};

// What the call's client announces in "initialize": the management capabilities, or
// those with the experimental API switched on.
enum class ZodidCallCapabilities { management, experimentalAPI };

enum class ZodidCallKind { request, notification };

struct ZodidCallKey {
    std::string path;  // the wire key; "outer.inner" for a member of an object member
    ZodidKeyRule rule = ZodidKeyRule::always;

    friend bool operator==(const ZodidCallKey&, const ZodidCallKey&) = default;
};

struct ZodidCallDescription {
    std::string method;
    ZodidCallKind kind = ZodidCallKind::request;
    ZodidParamsPresence paramsPresence = ZodidParamsPresence::object;
    ZodidCallCapabilities capabilities = ZodidCallCapabilities::management;
    std::vector<ZodidCallKey> keys;  // in argument order

    friend bool operator==(const ZodidCallDescription&, const ZodidCallDescription&) = default;
};

}  // namespace zodid
