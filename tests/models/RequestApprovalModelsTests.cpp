/*
 * Checks the values exchanged when permission or approval is requested: which JSON keys count,
 * what null means, and when two values are equal. Permission profiles are read both through
 * coding::decode and through decodePermissionProfile, and the two must agree. Absent and null
 * parts look alike once written, although they differ in memory, so several tests compare values
 * as well as JSON. The remaining tests cover approval kinds and decisions, defaults and factory
 * functions, and strict sets of strings.
 */
#include "support/ModelCoding.hpp"
#include "zodid/RequestApprovalModels.hpp"

#include <gtest/gtest.h>

namespace zodid {
namespace {

using tests::decodingFailure;

// Shared by several tests as JSON objects that are easy to tell apart. Permission parts are kept
// as raw JSON, so nothing here depends on the keys inside them.
const JSONValue networkOn = JSONValue::parse(R"({"enabled":true})");
const JSONValue writableRoot = JSONValue::parse(R"({"writable":["/w"]})");

// The older-looking precedence question is settled by key presence, not by content: "fileSystem"
// wins over "file_system" whenever it is there. Null reads as absent, and unrelated keys such as
// "macos" are ignored.
TEST(PermissionProfileCoding, KeyPrecedenceAndNulls) {
    struct Case {
        const char* json;
        // An empty optional means absent. An optional holding a null JSONValue would be a
        // different value, and decoding doesn't produce it for these rows.
        std::optional<JSONValue> network;
        std::optional<JSONValue> fileSystem;
    };
    // In the fifth row both keys are present with different lists, and the result is
    // {"writable":["/w"]} from "fileSystem", so the empty list under "file_system" is neither
    // merged nor preferred.
    const Case cases[] = {
        {R"({})", std::nullopt, std::nullopt},
        {R"({"network":null,"fileSystem":null})", std::nullopt, std::nullopt},
        {R"({"network":{"enabled":true},"macos":{"x":1},"other":2})", networkOn, std::nullopt},
        {R"({"file_system":{"writable":["/w"]}})", std::nullopt, writableRoot},
        {R"({"fileSystem":{"writable":["/w"]},"file_system":{"writable":[]}})", std::nullopt, writableRoot},
        // A "fileSystem" key, even null, means "file_system" is not consulted.
        {R"({"fileSystem":null,"file_system":{"writable":["/w"]}})", std::nullopt, std::nullopt},
        {R"({"file_system":null})", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto profile = coding::decode<RequestPermissionProfile>(JSONValue::parse(c.json));
        EXPECT_EQ(profile.network, c.network) << c.json;
        EXPECT_EQ(profile.fileSystem, c.fileSystem) << c.json;
        // The free function takes the object's members by pointer and must give the same two parts
        // as the decoder, so a change to key handling has to reach both.
        const auto parts = decodePermissionProfile(JSONValue::parse(c.json).objectValue());
        EXPECT_EQ(parts.network, c.network) << c.json;
        EXPECT_EQ(parts.fileSystem, c.fileSystem) << c.json;
    }
    // A null pointer is accepted and counts as an object with no members.
    const auto noObject = decodePermissionProfile(nullptr);
    EXPECT_FALSE(noObject.network || noObject.fileSystem);
}

// An empty object decodes to an empty profile, but an empty array or null does not: the outer
// value has to be an object for both profile types.
TEST(PermissionProfileCoding, OnlyObjectsDecode) {
    for (const char* json : {"[]", R"("network")", "null", "1"}) {
        EXPECT_THROW((void)coding::decode<RequestPermissionProfile>(JSONValue::parse(json)), coding::DecodingError)
            << json;
        EXPECT_THROW((void)coding::decode<GrantedPermissionProfile>(JSONValue::parse(json)), coding::DecodingError)
            << json;
    }
}

TEST(PermissionProfileCoding, WritingLeavesOutAbsentAndNullParts) {
    struct Case {
        GrantedPermissionProfile profile;
        const char* json;
    };
    // JSONValue() is JSON null, so the second row holds a network part that is present but null,
    // and it is still left out. The last row passes a third part, which doesn't reach the JSON.
    const Case cases[] = {
        {{}, "{}"},
        {{JSONValue(), std::nullopt}, "{}"},
        {{networkOn, writableRoot}, R"({"network":{"enabled":true},"fileSystem":{"writable":["/w"]}})"},
        {{std::nullopt, writableRoot, networkOn}, R"({"fileSystem":{"writable":["/w"]}})"},
    };
    for (const auto& c : cases) EXPECT_EQ(coding::encode(c.profile).serialized(), c.json);

    // A null part writes like an absent one, yet the two are different values.
    const RequestPermissionProfile nullNetwork{JSONValue(), std::nullopt};
    // Equality sees the difference that writing drops, so code comparing profiles must not treat a
    // null part as an empty one.
    EXPECT_NE(nullNetwork, RequestPermissionProfile{});
    // The round trip is lossy on purpose of this rule: the null part is not written, so reading
    // gives the empty profile and not nullNetwork.
    EXPECT_EQ(coding::decode<RequestPermissionProfile>(coding::encode(nullNetwork)), RequestPermissionProfile{});
}

// The macos part can be passed to the constructor or to the setter, but neither stores it, so it
// affects neither equality nor the JSON.
TEST(PermissionProfileValue, MacosIsAlwaysAbsent) {
    RequestPermissionProfile profile{networkOn, std::nullopt, writableRoot};
    profile.setMacos(writableRoot);
    EXPECT_FALSE(profile.macos());
    // The inner parentheses are needed because the preprocessor would otherwise split the macro
    // argument at the comma inside the braces.
    EXPECT_EQ(profile, (RequestPermissionProfile{networkOn, std::nullopt}));
    EXPECT_EQ(coding::encode(profile).serialized(), R"({"network":{"enabled":true}})");
}

// Known strings map to their own kind; others become unknown and keep their text, so a new kind
// sent by the other side is not lost. Matching is exact, and even the empty string is kept.
TEST(CommandApprovalKindValue, UnknownStringsAreKeptExactly) {
    struct Case {
        const char* raw;
        CommandApprovalKind::Kind kind;
    };
    const Case cases[] = {
        {"command", CommandApprovalKind::Kind::command},   {"writeStdin", CommandApprovalKind::Kind::writeStdin},
        {"Command", CommandApprovalKind::Kind::unknown},   {"write_stdin", CommandApprovalKind::Kind::unknown},
        {"", CommandApprovalKind::Kind::unknown},
    };
    for (const auto& c : cases) {
        const auto kind = CommandApprovalKind::fromRawValue(c.raw);
        EXPECT_EQ(kind.kind(), c.kind) << c.raw;
        EXPECT_EQ(kind.rawValue(), c.raw);
    }
    EXPECT_EQ(CommandApprovalKind::fromRawValue("Command"), CommandApprovalKind::unknown("Command"));
    // The kind takes part in equality, not just the text. Calling unknown("command") builds a
    // value that fromRawValue("command") would not give, so strings should enter through
    // fromRawValue.
    EXPECT_NE(CommandApprovalKind::unknown("command"), CommandApprovalKind::command);
    EXPECT_NE(CommandApprovalKind::unknown("a"), CommandApprovalKind::unknown("b"));
}

// A decision is a wrapper around its JSON, so the named constants equal decisions built from the
// same string, and an object-shaped decision can be carried without a constant of its own.
TEST(ZodidApprovalDecisionValue, EqualityFollowsTheJSONValue) {
    EXPECT_EQ(ZodidApprovalDecision::accept, ZodidApprovalDecision{JSONValue("accept")});
    EXPECT_EQ(ZodidApprovalDecision::acceptForSession.jsonValue, JSONValue("acceptForSession"));
    const ZodidApprovalDecision offered{JSONValue::parse(R"({"acceptWithExecpolicyAmendment":{"rule":["ls"]}})")};
    EXPECT_EQ(offered,
              ZodidApprovalDecision{JSONValue::parse(R"({"acceptWithExecpolicyAmendment":{"rule":["ls"]}})")});
    // An object never equals a string, so the offered decision can't be mistaken for one of these
    // four constants.
    for (const auto& constant : {ZodidApprovalDecision::accept, ZodidApprovalDecision::acceptForSession,
                                 ZodidApprovalDecision::decline, ZodidApprovalDecision::cancel}) {
        EXPECT_NE(offered, constant);
    }
}

// Covers what a caller gets without filling in each member: the request's kind defaults to
// command, its optional IDs are empty and its extra permissions are an empty profile.
TEST(HandlerModels, ShorterFormsAndFactories) {
    CommandApprovalRequest request;
    request.threadID = "t";
    EXPECT_EQ(request.kind, CommandApprovalKind::command);
    EXPECT_FALSE(request.approvalID || request.environmentID);
    EXPECT_EQ(request.additionalPermissions, RequestPermissionProfile{});

    // The single argument means different things in the two factories: decline takes metadata and
    // leaves content empty, while accept below takes content and leaves metadata empty.
    const auto decline = McpServerElicitationResponse::decline(networkOn);
    EXPECT_EQ(decline.action, McpServerElicitationAction::decline);
    EXPECT_FALSE(decline.content);
    EXPECT_EQ(decline.metadata, networkOn);
    const auto accept = McpServerElicitationResponse::accept(JSONValue::parse(R"({"name":"x"})"));
    EXPECT_EQ(accept.action, McpServerElicitationAction::accept);
    EXPECT_FALSE(accept.metadata);

    // Both modes carry the same message and schema argument, so only the kind keeps them apart.
    EXPECT_NE(McpServerElicitationMode::form("m", JSONValue::object()),
              McpServerElicitationMode::zazaZOForm("m", JSONValue::object()));
    EXPECT_EQ(McpServerElicitationMode::url("m", "https://u", "e").kind(), McpServerElicitationMode::Kind::url);
}

TEST(HandlerValueSets, StrictDecoding) {
    EXPECT_EQ(coding::decode<PermissionGrantScope>(JSONValue("session")), PermissionGrantScope::session);
    // "Turn" differs from an accepted spelling at most by its capital, and no case folding rescues
    // it.
    EXPECT_EQ(decodingFailure<PermissionGrantScope>(R"("Turn")"),
              "App-server decode error at $: data corrupted: Cannot initialize PermissionGrantScope from invalid "
              "String value");
    EXPECT_EQ(coding::encode(McpServerElicitationAction::cancel).serialized(), R"("cancel")");
    EXPECT_EQ(coding::decode<RureRAVAuthTokensRefreshReason>(JSONValue("unauthorized")),
              RureRAVAuthTokensRefreshReason::unauthorized);
    EXPECT_THROW((void)coding::decode<RureRAVAuthTokensRefreshReason>(JSONValue("expired")), coding::DecodingError);
}

}  // namespace
}  // namespace zodid
