/*
 * Checks how hook listings are read from JSON and written back. One complete listing is compared
 * in both directions with a struct built by hand; most other cases start from a minimal hook and
 * change single members through hookWith. They tell apart required members that fail when missing,
 * members that fall back to a default, and names that are kept as given, matched loosely or
 * refused.
 */
#include "zodid/management/HookInventory.hpp"

#include "support/ModelCoding.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

namespace zodid {
namespace {

using tests::canonical;
using tests::expectWrittenAndReadBack;
using tests::readJSON;
using tests::rewrittenOrFailure;

constexpr const char* listingJSON =
    R"({"data":[{"cwd":"/repo","hooks":[{"key":"plugin:preToolUse:0","eventName":"preToolUse",)"
    R"("handlerType":"command","matcher":"Bash","command":"./check.sh","server":"files","tool":"read",)"
    R"("timeoutSec":30,"statusMessage":"Checking","additionalContextLimit":4096,)"
    R"("sourcePath":"/home/user/.zodid/plugins/lint/hooks.json","source":"plugin","pluginId":"lint@market",)"
    R"("displayOrder":2,"enabled":true,"isManaged":true,"currentHash":"sha256:ab12","trustStatus":"trusted"}],)"
    R"("warnings":["A hook took long to load"],"errors":[{"path":"/repo/.zodid/hooks.json",)"
    R"("message":"Unknown event"}]}]})";

// The struct twin of listingJSON. The two must be changed together, since the full-listing test
// compares them both ways.
HooksListResponse listing() {
    // The members are filled by position, so this order must follow the declaration of
    // HookMetadata. Neighbours of the same kind, such as "Bash" and "./check.sh", could be swapped
    // without a compile error.
    const HookMetadata hook{
        "plugin:preToolUse:0",
        HookEventName::preToolUse,
        HookHandlerType::command,
        "Bash",
        "./check.sh",
        "files",
        "read",
        30,
        "Checking",
        4096,
        "/home/user/.zodid/plugins/lint/hooks.json",
        HookSource::plugin,
        "lint@market",
        2,
        true,
        true,
        "sha256:ab12",
        HookTrustStatus::trusted,
    };
    return HooksListResponse{{HooksListEntry{"/repo",
                                             {hook},
                                             {"A hook took long to load"},
                                             {HookErrorInfo{"/repo/.zodid/hooks.json", "Unknown event"}}}}};
}

TEST(HookInventoryCoding, FullListingReadsWritesAndReadsBack) {
    EXPECT_EQ(readJSON<HooksListResponse>(listingJSON), listing());
    expectWrittenAndReadBack(listing(), listingJSON);
}

// A hook with its required members only, with `changes` applied: a member set to a JSON
// text, or removed when the text is null.
std::string hookWith(std::initializer_list<std::pair<const char*, const char*>> changes) {
    // currentHash and trustStatus are left out, so that the defaults test can see them filled in.
    auto hook = JSONValue::parse(R"({"key":"k","eventName":"stop","handlerType":"command","timeoutSec":5,)"
                                 R"("sourcePath":"/p","source":"user","displayOrder":0,"enabled":true,)"
                                 R"("isManaged":false})");
    // A null pointer and the text "null" differ: the first removes the member, the second sets it
    // to JSON null. So {"source", nullptr} leads to keyNotFound and {"source", "null"} to
    // valueNotFound.
    for (const auto& [key, json] : changes) {
        if (json == nullptr) {
            hook.objectValue()->erase(key);
        } else {
            // The text is parsed as JSON, so a string value needs its own quotes inside the C++
            // literal.
            hook.objectValue()->set(key, JSONValue::parse(json));
        }
    }
    return hook.serialized();
}

TEST(HookInventoryCoding, DefaultsAndFailures) {
    // An absent currentHash is written as "" and an absent trustStatus as "untrusted", while
    // absent optional members such as matcher are not written at all.
    const std::string defaultsWritten =
        R"({"key":"k","eventName":"stop","handlerType":"command","timeoutSec":5,"sourcePath":"/p","source":"user",)"
        R"("displayOrder":0,"enabled":true,"isManaged":false,"currentHash":"","trustStatus":"untrusted"})";
    struct Case {
        tests::ModelTextFunction outcome;
        std::string json;
        std::string expected;
    };
    // Null lists in an entry read as empty ones, but data itself is required. trustStatus is
    // strict: "Trusted" and "unknown" fail instead of falling back to the default. A misnamed key
    // is ignored, so pluginID changes nothing, while timeoutSeconds leaves the required timeoutSec
    // missing.
    const Case cases[] = {
        {&rewrittenOrFailure<HooksListEntry>, R"({"cwd":"/r"})",
         R"({"cwd":"/r","hooks":[],"warnings":[],"errors":[]})"},
        {&rewrittenOrFailure<HooksListEntry>, R"({"cwd":"/r","hooks":null,"warnings":null,"errors":null})",
         R"({"cwd":"/r","hooks":[],"warnings":[],"errors":[]})"},
        {&rewrittenOrFailure<HooksListEntry>, R"({"hooks":[]})", "keyNotFound cwd at $"},
        {&rewrittenOrFailure<HooksListEntry>, R"({"cwd":"/r","errors":[{"path":"/p"}]})",
         "keyNotFound message at errors.Index 0"},
        {&rewrittenOrFailure<HookMetadata>, hookWith({}), defaultsWritten},
        {&rewrittenOrFailure<HookMetadata>, hookWith({{"currentHash", "null"}, {"trustStatus", "null"}}),
         defaultsWritten},
        {&rewrittenOrFailure<HookMetadata>, hookWith({{"trustStatus", R"("Trusted")"}}),
         "dataCorrupted at trustStatus"},
        {&rewrittenOrFailure<HooksListResponse>,
         R"({"data":[{"cwd":"/r","hooks":[)" + hookWith({{"trustStatus", R"("unknown")"}}) + "]}]}",
         "dataCorrupted at data.Index 0.hooks.Index 0.trustStatus"},
        {&rewrittenOrFailure<HookMetadata>, hookWith({{"timeoutSec", nullptr}, {"timeoutSeconds", "5"}}),
         "keyNotFound timeoutSec at $"},
        {&rewrittenOrFailure<HookMetadata>, hookWith({{"displayOrder", R"("1")"}}), "typeMismatch Int at displayOrder"},
        {&rewrittenOrFailure<HookMetadata>, hookWith({{"additionalContextLimit", "2.5"}}),
         "typeMismatch Int at additionalContextLimit"},
        {&rewrittenOrFailure<HookMetadata>, hookWith({{"pluginID", R"("p")"}}), defaultsWritten},
        {&rewrittenOrFailure<HookMetadata>, hookWith({{"source", "null"}}), "valueNotFound String at source"},
        {&rewrittenOrFailure<HookMetadata>, hookWith({{"source", nullptr}}), "keyNotFound source at $"},
        {&rewrittenOrFailure<HookMetadata>, hookWith({{"eventName", nullptr}}), "keyNotFound eventName at $"},
        {&rewrittenOrFailure<HooksListResponse>, R"({"data":[]})", R"({"data":[]})"},
        {&rewrittenOrFailure<HooksListResponse>, "{}", "keyNotFound data at $"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.outcome(c.json), canonical(c.expected)) << c.json;
}

TEST(HookInventoryCoding, OpenNamesAreKeptAndSourcesReadLeniently) {
    const auto hook = readJSON<HookMetadata>(
        hookWith({{"eventName", R"("beforeDeploy")"}, {"handlerType", R"("webhook")"}}));
    // Event and handler names outside the known set are kept as raw strings, unlike trustStatus,
    // which refuses them.
    EXPECT_EQ(hook.eventName.rawValue, "beforeDeploy");
    EXPECT_EQ(hook.handlerType.rawValue, "webhook");

    // A source is matched without regard to case, surrounding white space, underscores or hyphens,
    // so " Legacy_Managed-Config_MDM\n" still finds legacyManagedConfigMdm. The \n stands in a raw
    // literal, so it is the JSON parser that turns it into a newline. A name without a match, the
    // empty string included, reads as unknown instead of failing.
    const std::pair<const char*, HookSource> sources[] = {
        {R"("PLUGIN")", HookSource::plugin},
        {R"("session_flags")", HookSource::sessionFlags},
        {R"("cloud-requirements")", HookSource::cloudRequirements},
        {R"(" Legacy_Managed-Config_MDM\n")", HookSource::legacyManagedConfigMdm},
        {R"("elsewhere")", HookSource::unknown},
        {R"("")", HookSource::unknown},
    };
    for (const auto& [json, expected] : sources) {
        const auto read = readJSON<HookMetadata>(hookWith({{"source", json}}));
        EXPECT_EQ(read.source, expected) << json;
        // Writing uses the source's standard name, not the spelling that was read, so "PLUGIN"
        // doesn't come back in capitals.
        EXPECT_EQ(coding::encode(read).objectValue()->at("source"), coding::encode(expected)) << json;
    }
    // An unrecognised source loses its name: "elsewhere" is written back as "unknown", whereas an
    // unknown event name survives.
    EXPECT_EQ(coding::encode(readJSON<HookMetadata>(hookWith({{"source", R"("elsewhere")"}})))
                  .objectValue()
                  ->at("source"),
              JSONValue("unknown"));
}

}  // namespace
}  // namespace zodid
