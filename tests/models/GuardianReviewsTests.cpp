/*
 * Tests the JSON coding of guardian approval reviews, the tagged union of actions under review,
 * and the events that carry both. Fixtures pair a C++ value with its JSON text, and support
 * helpers compare the two or reduce an outcome to one string, either rewritten JSON or a failure
 * summary. Tables of such pairs pin down key spelling, fallbacks and error paths. The review
 * fixture is also spliced into the event payloads, so changing it affects several expectations at
 * once.
 */
#include "zodid/GuardianReviews.hpp"

#include "support/ModelCoding.hpp"

#include <gtest/gtest.h>

namespace zodid {
namespace {

using tests::canonical;
using tests::expectWrittenAndReadBack;
using tests::failureSummary;
using tests::readJSON;
using tests::rewrittenOrFailure;

// Must stay in step with review() member for member. It is also concatenated into the started and
// completed payloads, so it has to remain one complete JSON object.
constexpr const char* reviewJSON =
    R"({"status":"denied","riskScore":87,"riskLevel":"high","userAuthorization":"low","rationale":"deletes files"})";

// Members are filled by position, so reordering them in the struct would shift these values: 87 is
// the risk score, high the risk level and low the user authorization.
GuardianApprovalReview review() {
    return {GuardianApprovalReviewStatus::denied, 87, GuardianRiskLevel::high, GuardianUserAuthorization::low,
            "deletes files"};
}

TEST(GuardianReviewCoding, FullRecordsReadWriteAndReadBack) {
    EXPECT_EQ(readJSON<GuardianApprovalReview>(reviewJSON), review());
    expectWrittenAndReadBack(review(), reviewJSON);

    struct Case {
        GuardianApprovalReviewAction action;
        GuardianApprovalReviewAction::Kind kind;
        const char* json;
    };
    using Kind = GuardianApprovalReviewAction::Kind;
    // Covers seven record kinds plus unknown. In the writeStdin row the JSON is a raw literal, so
    // its \n is a two-character JSON escape, while the C++ value holds a real newline; the two
    // agree only after parsing. The unknown action is built from its tag alone and writes an
    // object with just that tag.
    const Case cases[] = {
        {GuardianCommandReviewAction{GuardianCommandSource::shell, "rm -rf build", "/repo"}, Kind::command,
         R"({"type":"command","source":"shell","command":"rm -rf build","cwd":"/repo"})"},
        {GuardianExecveReviewAction{GuardianCommandSource::unifiedExec, "/bin/ls", {"ls", "-l"}, "/repo"},
         Kind::execve,
         R"({"type":"execve","source":"unifiedExec","program":"/bin/ls","argv":["ls","-l"],"cwd":"/repo"})"},
        {GuardianApplyPatchReviewAction{"/repo", {"a.txt", "b/c.txt"}}, Kind::applyPatch,
         R"({"type":"applyPatch","cwd":"/repo","files":["a.txt","b/c.txt"]})"},
        {GuardianNetworkAccessReviewAction{"https://example.com", "example.com", NetworkApprovalProtocol::https, 443},
         Kind::networkAccess,
         R"({"type":"networkAccess","target":"https://example.com","host":"example.com","protocol":"https","port":443})"},
        {GuardianMcpToolCallReviewAction{"files", "read", "conn-1", "Drive", "Read a file"}, Kind::mcpToolCall,
         R"({"type":"mcpToolCall","server":"files","toolName":"read","connectorId":"conn-1","connectorName":"Drive",)"
         R"("toolTitle":"Read a file"})"},
        {GuardianRequestPermissionsReviewAction{"needs network",
                                                RequestPermissionProfile(JSONValue::parse(R"({"enabled":true})"),
                                                                         JSONValue::parse(R"({"write":["/tmp"]})"))},
         Kind::requestPermissions,
         R"({"type":"requestPermissions","reason":"needs network",)"
         R"("permissions":{"network":{"enabled":true},"fileSystem":{"write":["/tmp"]}}})"},
        {GuardianWriteStdinReviewAction{"ap-1", "4711", "y\n", "/repo"}, Kind::writeStdin,
         R"({"type":"writeStdin","approvalId":"ap-1","processId":"4711","stdin":"y\n","cwd":"/repo"})"},
        {GuardianApprovalReviewAction::unknown("teleport"), Kind::unknown, R"({"type":"teleport"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.action.kind(), c.kind);
        EXPECT_EQ(readJSON<GuardianApprovalReviewAction>(c.json), c.action) << c.json;
        expectWrittenAndReadBack(c.action, c.json);
    }

    const std::string action = R"({"type":"applyPatch","cwd":"/repo","files":["a"]})";
    const GuardianApprovalReviewStartedEvent started{"th", "tu", "item-9", "rev-1", review(),
                                                     GuardianApplyPatchReviewAction{"/repo", {"a"}}};
    const std::string startedJSON = R"({"thread_id":"th","turn_id":"tu","target_item_id":"item-9","review_id":"rev-1",)"
                                    R"("review":)" + std::string(reviewJSON) + R"(,"action":)" + action + "}";
    EXPECT_EQ(readJSON<GuardianApprovalReviewStartedEvent>(startedJSON), started);
    expectWrittenAndReadBack(started, startedJSON);

    // The decision source sits between the review id and the review, so this is not the started
    // initializer with a value appended.
    const GuardianApprovalReviewCompletedEvent completed{"th", "tu", "item-9", "rev-1", AutoReviewDecisionSource::agent,
                                                         review(), GuardianApplyPatchReviewAction{"/repo", {"a"}}};
    const std::string completedJSON =
        R"({"thread_id":"th","turn_id":"tu","target_item_id":"item-9","review_id":"rev-1","decision_source":"agent",)"
        R"("review":)" + std::string(reviewJSON) + R"(,"action":)" + action + "}";
    EXPECT_EQ(readJSON<GuardianApprovalReviewCompletedEvent>(completedJSON), completed);
    expectWrittenAndReadBack(completed, completedJSON);
}

// Lenient reading ignores surrounding whitespace, letter case, underscores and hyphens, so "
// In_Progress " and "INPROGRESS" both come down to the letters of inProgress. Text that matches
// nothing turns into a fallback chosen per set instead of failing, and writing then emits the
// canonical spelling, so the original text is lost.
TEST(GuardianValueSets, LenientSetsAndTheirFallbacks) {
    tests::expectLenientReadings<GuardianApprovalReviewStatus>({
        {" In_Progress ", GuardianApprovalReviewStatus::inProgress, "inProgress"},
        {"in-progress", GuardianApprovalReviewStatus::inProgress, "inProgress"},
        {"INPROGRESS", GuardianApprovalReviewStatus::inProgress, "inProgress"},
        {"TIMED_OUT", GuardianApprovalReviewStatus::timedOut, "timedOut"},
        {"Approved\n", GuardianApprovalReviewStatus::approved, "approved"},
        {"aborted", GuardianApprovalReviewStatus::aborted, "aborted"},
        {"cancelled", GuardianApprovalReviewStatus::aborted, "aborted"},
        {"", GuardianApprovalReviewStatus::aborted, "aborted"},
    });
    // Building from a raw value has no such leniency: "in_progress" gives nullopt here although
    // decoding accepts that spelling.
    EXPECT_EQ(coding::fromRawValue<GuardianApprovalReviewStatus>("in_progress"), std::nullopt);

    // The fallback is socks5Udp, so "quic" is read as that protocol and written back as socks5Udp.
    tests::expectLenientReadings<NetworkApprovalProtocol>({
        {"SOCKS5_TCP", NetworkApprovalProtocol::socks5Tcp, "socks5Tcp"},
        {"socks5-udp", NetworkApprovalProtocol::socks5Udp, "socks5Udp"},
        {"quic", NetworkApprovalProtocol::socks5Udp, "socks5Udp"},
        {"HTTPS ", NetworkApprovalProtocol::https, "https"},
        {"HTTP", NetworkApprovalProtocol::http, "http"},
    });

    // unifiedExec is the fallback, so "zsh" does not become shell even though it names one.
    tests::expectLenientReadings<GuardianCommandSource>({
        {"Shell", GuardianCommandSource::shell, "shell"},
        {"unified_exec", GuardianCommandSource::unifiedExec, "unifiedExec"},
        {"zsh", GuardianCommandSource::unifiedExec, "unifiedExec"},
    });
    // Lenient sets still require a string.
    EXPECT_EQ(failureSummary<GuardianApprovalReviewStatus>("42"), "typeMismatch String at $");
    EXPECT_EQ(failureSummary<GuardianCommandSource>("null"), "valueNotFound String at $");
}

TEST(GuardianValueSets, StrictSetsMatchExactly) {
    EXPECT_EQ(failureSummary<GuardianRiskLevel>(R"("High")"), "dataCorrupted at $");
    // critical is a risk level, as checked below, but not an authorization; the two sets overlap
    // without being interchangeable.
    EXPECT_EQ(failureSummary<GuardianUserAuthorization>(R"("critical")"), "dataCorrupted at $");
    EXPECT_EQ(failureSummary<AutoReviewDecisionSource>(R"("user")"), "dataCorrupted at $");
    // unknown is an ordinary member here and has to be spelled out; other text fails instead of
    // turning into it.
    EXPECT_EQ(readJSON<GuardianUserAuthorization>(R"("unknown")"), GuardianUserAuthorization::unknown);
    EXPECT_EQ(coding::fromRawValue<GuardianRiskLevel>("critical"), GuardianRiskLevel::critical);
    EXPECT_EQ(coding::fromRawValue<GuardianUserAuthorization>("Low"), std::nullopt);
}

TEST(GuardianReviewCoding, ReviewKeyFormsAndFailures) {
    struct Case {
        const char* json;
        const char* expected;
    };
    // The camel-case key is tried first, the snake-case one only when the first is absent or null:
    // riskScore 3 beats risk_score 5, but a null riskScore yields 5. A present value of the wrong
    // type fails at once, so "3" is not rescued by the 5 beside it. Scores must be whole and in
    // range: 2.5 has a fraction, and 1e19 exceeds the signed 64-bit maximum of about 9.22e18. A
    // missing key is reported at its parent, a bad value at its own path.
    const Case cases[] = {
        {R"({"status":"approved","riskScore":3,"risk_score":5})", R"({"status":"approved","riskScore":3})"},
        {R"({"status":"approved","riskScore":null,"risk_score":5})", R"({"status":"approved","riskScore":5})"},
        {R"({"status":"approved","risk_level":"low"})", R"({"status":"approved","riskLevel":"low"})"},
        {R"({"status":"approved","user_authorization":"unknown","rationale":null})",
         R"({"status":"approved","userAuthorization":"unknown"})"},
        {R"({"status":"approved"})", R"({"status":"approved"})"},
        {R"({"riskScore":3})", "keyNotFound status at $"},
        {R"({"status":42})", "typeMismatch String at status"},
        {R"({"status":"approved","riskLevel":"High"})", "dataCorrupted at riskLevel"},
        {R"({"status":"approved","riskScore":"3","risk_score":5})", "typeMismatch Int at riskScore"},
        {R"({"status":"approved","riskScore":2.5})", "typeMismatch Int at riskScore"},
        {R"({"status":"approved","riskScore":1e19})", "typeMismatch Int at riskScore"},
    };
    for (const auto& c : cases) {
        // canonical() receives failure summaries too, so it must return text that is not JSON in a
        // form that still equals the summary.
        EXPECT_EQ(rewrittenOrFailure<GuardianApprovalReview>(c.json), canonical(c.expected)) << c.json;
    }
}

TEST(GuardianReviewCoding, ActionUnionEdgeCases) {
    struct Case {
        const char* json;
        const char* expected;
    };
    // When both spellings of a required name fail, the error names the snake-case key, the last
    // one tried: absent gives keyNotFound, null gives valueNotFound. Tags are matched exactly, so
    // " command" is unknown, while values inside a known record can still be lenient, as with
    // protocol "HTTP" or source "SHELL". Numbers and strings are not converted into each other:
    // port "443" and processId 4711 both fail. A null network is dropped, and file_system is
    // written as fileSystem. Array errors carry a zero-based index, so the 1 in ["a",1] is at
    // files.Index 1.
    const Case cases[] = {
        // The MCP record reads snake-case keys too and writes camel case only.
        {R"({"type":"mcpToolCall","server":"s","tool_name":"t","connector_id":"c"})",
         R"({"type":"mcpToolCall","server":"s","toolName":"t","connectorId":"c"})"},
        {R"({"type":"mcpToolCall","server":"s","toolName":"t","tool_name":"x","connectorName":null,)"
         R"("connector_name":"n","tool_title":"tt"})",
         R"({"type":"mcpToolCall","server":"s","toolName":"t","connectorName":"n","toolTitle":"tt"})"},
        {R"({"type":"mcpToolCall","server":"s"})", "keyNotFound tool_name at $"},
        {R"({"type":"mcpToolCall","server":"s","toolName":null,"tool_name":null})", "valueNotFound String at tool_name"},
        // Unknown tags keep only the tag, whatever else the object holds.
        {R"({"type":"Command","command":"ls","cwd":"/"})", R"({"type":"Command"})"},
        {R"({"type":" command","source":"shell","command":"ls","cwd":"/"})", R"({"type":" command"})"},
        {R"({"type":""})", R"({"type":""})"},
        {R"({"command":"ls"})", "keyNotFound type at $"},
        {R"({"type":null})", "valueNotFound String at type"},
        {R"({"type":7})", "typeMismatch String at type"},
        // A known tag whose record fails fails the action; it never turns unknown.
        {R"({"type":"command","source":"shell","cwd":"/"})", "keyNotFound command at $"},
        {R"({"type":"networkAccess","target":"t","host":"h","protocol":"https","port":"443"})",
         "typeMismatch Int at port"},
        {R"({"type":"networkAccess","target":"t","host":"h","protocol":"HTTP","port":80})",
         R"({"type":"networkAccess","target":"t","host":"h","protocol":"http","port":80})"},
        {R"({"type":"execve","source":"SHELL","program":"p","argv":[],"cwd":"/"})",
         R"({"type":"execve","source":"shell","program":"p","argv":[],"cwd":"/"})"},
        {R"({"type":"writeStdin","approvalId":"a","processId":4711,"stdin":"","cwd":"/"})",
         "typeMismatch String at processId"},
        {R"({"type":"requestPermissions","permissions":{}})", R"({"type":"requestPermissions","permissions":{}})"},
        {R"({"type":"requestPermissions","permissions":{"file_system":{"read":["/"]},"network":null}})",
         R"({"type":"requestPermissions","permissions":{"fileSystem":{"read":["/"]}}})"},
        {R"({"type":"requestPermissions","reason":"r"})", "keyNotFound permissions at $"},
        {R"({"type":"requestPermissions","permissions":"all"})",
         "typeMismatch Dictionary<String, Any> at permissions"},
        {R"({"type":"applyPatch","cwd":"/","files":["a",1]})", "typeMismatch String at files.Index 1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rewrittenOrFailure<GuardianApprovalReviewAction>(c.json), canonical(c.expected)) << c.json;
    }
    EXPECT_EQ(readJSON<GuardianApprovalReviewAction>(R"({"type":"Command","x":1})"),
              GuardianApprovalReviewAction::unknown("Command"));
    EXPECT_NE(GuardianApprovalReviewAction::unknown("a"), GuardianApprovalReviewAction::unknown("b"));

    using Kind = GuardianApprovalReviewAction::Kind;
    const GuardianApprovalReviewAction patch = GuardianApplyPatchReviewAction{"/repo", {"a"}};
    // ASSERT ends the test here on null, because the next line dereferences the pointer.
    ASSERT_NE(patch.get_if<Kind::applyPatch>(), nullptr);
    EXPECT_EQ(patch.get_if<Kind::applyPatch>()->files, std::vector<std::string>{"a"});
    // Asking for a kind the action does not hold gives null, so callers have to test the pointer.
    EXPECT_EQ(patch.get_if<Kind::command>(), nullptr);
    EXPECT_EQ(GuardianApprovalReviewAction::unknown("x").get_if<Kind::unknown>()->type, "x");
}

TEST(GuardianReviewCoding, EventPayloadKeyForms) {
    const std::string tail = R"("review":{"status":"inProgress"},"action":{"type":"applyPatch","cwd":"/","files":[]})";
    struct Case {
        // A plain function pointer lets two event types share one table; the template argument is
        // fixed where started and completed are defined below.
        std::string (*outcome)(std::string_view);
        // Ends with a comma, because the tail is appended straight after it.
        std::string ids;
        std::string expected;  // written identifiers before the tail, or the failure
    };
    const auto started = &rewrittenOrFailure<GuardianApprovalReviewStartedEvent>;
    const auto completed = &rewrittenOrFailure<GuardianApprovalReviewCompletedEvent>;
    // Events prefer snake case, the reverse of the review record: "s" wins over "c", and threadId
    // is used when thread_id is absent or null. A number in thread_id fails without trying
    // threadId. When neither key is there, the error names the camel-case one, as the last tried.
    // The target item id may be missing and is then not written.
    const Case cases[] = {
        {started, R"("thread_id":"s","threadId":"c","turnId":"u","reviewId":"r",)",
         R"("thread_id":"s","turn_id":"u","review_id":"r",)"},
        {started, R"("thread_id":null,"threadId":"c","turn_id":"u","review_id":"r",)",
         R"("thread_id":"c","turn_id":"u","review_id":"r",)"},
        {started, R"("threadId":"c","turnId":"u","targetItemId":"i","reviewId":"r",)",
         R"("thread_id":"c","turn_id":"u","target_item_id":"i","review_id":"r",)"},
        {started, R"("thread_id":1,"threadId":"c","turn_id":"u","review_id":"r",)", "typeMismatch String at thread_id"},
        {started, R"("thread_id":"t","turn_id":"u",)", "keyNotFound reviewId at $"},
        {started, R"("thread_id":"t","review_id":"r",)", "keyNotFound turnId at $"},
        {completed, R"("thread_id":"t","turn_id":"u","review_id":"r",)", "keyNotFound decisionSource at $"},
        {completed, R"("thread_id":"t","turn_id":"u","review_id":"r","decisionSource":"agent",)",
         R"("thread_id":"t","turn_id":"u","review_id":"r","decision_source":"agent",)"},
        {completed, R"("thread_id":"t","turn_id":"u","review_id":"r","decision_source":"user",)",
         "dataCorrupted at decision_source"},
    };
    for (const auto& c : cases) {
        // A leading quote marks written identifiers, which are completed with the tail and
        // canonicalized; failure summaries start with a letter and are compared as they are.
        // Calling front() requires expected to be non-empty.
        const std::string expected = c.expected.front() == '"' ? canonical("{" + c.expected + tail + "}") : c.expected;
        EXPECT_EQ(c.outcome("{" + c.ids + tail + "}"), expected) << c.ids;
    }
    // Errors inside the nested review and action fail the payload.
    EXPECT_EQ(failureSummary<GuardianApprovalReviewStartedEvent>(
                  R"({"thread_id":"t","turn_id":"u","review_id":"r","review":{"status":"approved","riskLevel":"x"},)"
                  R"("action":{"type":"teleport"}})"),
              "dataCorrupted at review.riskLevel");
    // The tag is known but its members are absent, so the action fails instead of turning unknown.
    // source is the first missing member reported, and the path stops at action because the key
    // itself does not exist.
    EXPECT_EQ(failureSummary<GuardianApprovalReviewStartedEvent>(
                  R"({"thread_id":"t","turn_id":"u","review_id":"r","review":{"status":"approved"},)"
                  R"("action":{"type":"command"}})"),
              "keyNotFound source at action");
}

}  // namespace
}  // namespace zodid
