/*
 * Checks how the options for an app-server child become its command line, its environment and,
 * when they cannot be used, a ZodidProcessError. Config overrides are flattened into `--config
 * key=value` pairs with TOML values, the environment starts from the options or from the current
 * process, and buildAppServerLaunch joins the two behind /usr/bin/env. Most tests walk a table of
 * cases and compare the whole result, so an extra argument or variable fails as surely as a
 * missing one. One test changes the variables of the test process itself and removes them at its
 * end, and one runs a real shell to see what arrives.
 */
#include "zodid/launch/AppServerLaunch.hpp"
#include "zodid/process/PipeReader.hpp"
#include "zodid/ProcessEnvironment.hpp"
#include "zodid/ZodidProcessError.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace zodid {
namespace {

using Object = ZodidConfigValue::Object;
using Strings = std::vector<std::string>;

// Returns the values of the `--config` flags in the order they were passed. The flag check is an
// EXPECT because gtest's ASSERT macros need a function returning void, so a wrong flag is reported
// and the walk goes on.
Strings configPairs(const Strings& arguments) {
    Strings pairs;
    for (std::size_t i = 4; i + 1 < arguments.size(); i += 2) {
        EXPECT_EQ(arguments[i], "--config");
        pairs.push_back(arguments[i + 1]);
    }
    return pairs;
}

// With no options at all there is still one override, features.goals=true, so six arguments is the
// shortest list.
TEST(AppServerArguments, StartWithTheCommandAndAlwaysEnableGoals) {
    const auto arguments = buildAppServerArguments("/opt/zodid", ZodidOptions{});
    EXPECT_EQ(arguments, (Strings{"/opt/zodid", "app-server", "--listen", "stdio://", "--config", "features.goals=true"}));
}

TEST(AppServerArguments, ConfigPairsInKeyOrder) {
    struct Case {
        const char* name;
        ZodidOptions options;
        Strings pairs;
    };
    // Keys sort by their bytes, not by a locale: `Z` (0x5A) comes before `a` (0x61), and the
    // two-byte key starting with 0xC3 comes after `features`. An empty object has no members to
    // make paths from, so it is passed as x={} instead of vanishing.
    const Case cases[] = {
        {"nested objects become dotted paths, depth first in key order",
         ZodidOptions{.config = ZodidConfigMap{{"b", 1}, {"a", Object{{"d", true}, {"c", "x"}}}}},
         {"a.c=\"x\"", "a.d=true", "b=1", "features.goals=true"}},
        {"goals is forced on and other features stay",
         ZodidOptions{.config = ZodidConfigMap{{"features", Object{{"goals", false}, {"other", true}}}}},
         {"features.goals=true", "features.other=true"}},
        {"a features member that is not an object is replaced",
         ZodidOptions{.config = ZodidConfigMap{{"features", "on"}}}, {"features.goals=true"}},
        {"empty object", ZodidOptions{.config = ZodidConfigMap{{"x", Object{}}}}, {"features.goals=true", "x={}"}},
        {"a key that prefixes another comes first",
         ZodidOptions{.config = ZodidConfigMap{{"ab", 2}, {"a", 1}, {"\xC3\xA9", 3}, {"Z", 0}}},
         {"Z=0", "a=1", "ab=2", "features.goals=true", "\xC3\xA9=3"}},
        {"base URL comes last, quoted, also when empty",
         ZodidOptions{.baseUrl = "", .config = ZodidConfigMap{{"z", 1}}},
         {"features.goals=true", "z=1", "zazazo_base_url=\"\""}},
        {"base URL with a path", ZodidOptions{.baseUrl = "https://h/v1"},
         {"features.goals=true", "zazazo_base_url=\"https://h/v1\""}},
        {"the API key is never an argument", ZodidOptions{.apiKey = "sk-secret"}, {"features.goals=true"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(configPairs(buildAppServerArguments("/z", c.options)), c.pairs) << c.name;
    }
}

// The number rows keep their C++ type: 1.0 is a double and must stay a TOML float, while 1 is an
// integer and gets no decimal point.
TEST(AppServerArguments, TomlValues) {
    struct Case {
        ZodidConfigValue value;
        std::string toml;
    };
    const Case cases[] = {
        {1.0, "1.0"},
        {1, "1"},
        {-42, "-42"},
        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
        {0.5, "0.5"},
        {-2.25, "-2.25"},
        {-0.0, "-0.0"},
        {123456.0, "123456.0"},
        {0.0001, "0.0001"},
        {1e-5, "1e-05"},
        {1e16, "1e+16"},
        {0.1 + 0.2, "0.30000000000000004"},
        {true, "true"},
        {"a\"b\\c\nd/e", R"("a\"b\\c\nd/e")"},
        {"tab\there \x7f del \x01", R"("tab\there \u007f del \u0001")"},
        {"\xC3\xA9t\xC3\xA9", "\"\xC3\xA9t\xC3\xA9\""},
        {ZodidConfigValue::Array{}, "[]"},
        {ZodidConfigValue::array({1, "x", ZodidConfigValue::array({false})}), R"([1, "x", [false]])"},
        {ZodidConfigValue::array({Object{{"c", 1}, {"a b", 2}}}), R"([{"a b" = 2, c = 1}])"},
        {ZodidConfigValue::array({Object{}, Object{{"k-1_Z", Object{}}}}), "[{}, {k-1_Z = {}}]"},
    };
    for (const auto& c : cases) {
        // The second argument is the path that a failure would name; none of these values fails,
        // so it shows up in no expected text.
        EXPECT_EQ(toTomlValueForCLI(c.value, "p"), c.toml) << c.toml;
    }
}

// TOML itself can write nan and inf, but overrides refuse both, at whatever depth they sit.
TEST(AppServerArguments, InvalidOverridesFailWithTheirPath) {
    const double nan = std::nan("");
    struct Case {
        ZodidConfigMap config;
        std::string message;
    };
    // The path in the message joins object keys with dots and array positions, counted from 0, in
    // brackets: infinity as the second element of arr gives arr[1], and an object inside an array
    // gives t[0].k.x. An empty key is reported without a path.
    const Case cases[] = {
        {{{"m", Object{{"v", nan}}}}, "Zodid config override at m.v must be a finite number"},
        {{{"arr", ZodidConfigValue::array({1.0, std::numeric_limits<double>::infinity()})}},
         "Zodid config override at arr[1] must be a finite number"},
        {{{"t", ZodidConfigValue::array({Object{{"k", Object{{"x", -nan}}}}})}},
         "Zodid config override at t[0].k.x must be a finite number"},
        {{{"", 1}}, "Zodid config override keys must be non-empty strings"},
        {{{"a", Object{{"", 1}}}}, "Zodid config override keys must be non-empty strings"},
        {{{"a", ZodidConfigValue::array({Object{{"", 1}}})}}, "Zodid config override keys must be non-empty strings"},
    };
    for (const auto& c : cases) {
        try {
            (void)buildAppServerArguments("/z", ZodidOptions{.config = c.config});
            // Reached only when the call did not throw, which would otherwise let the case pass
            // unnoticed.
            ADD_FAILURE() << c.message;
        } catch (const ZodidProcessError& error) {
            EXPECT_EQ(error.kind(), ZodidProcessError::Kind::invalidConfigOverride);
            // what() is compared with a std::string, so the texts are compared and not the
            // pointers.
            EXPECT_EQ(error.what(), c.message);
        }
    }
}

TEST(AppServerConfig, FeaturesAreEnabledInJSONToo) {
    struct Case {
        const char* input;
        const char* expected;
    };
    // The same rule as for the arguments: goals becomes true even where the input says false,
    // sibling features and other members stay, and a features member that is an array or null
    // gives way to a new object.
    const Case cases[] = {
        {"{}", R"({"features":{"goals":true}})"},
        {R"({"model":"m","features":{"goals":false,"x":1}})", R"({"model":"m","features":{"goals":true,"x":1}})"},
        {R"({"features":[1]})", R"({"features":{"goals":true}})"},
        {R"({"features":null})", R"({"features":{"goals":true}})"},
    };
    for (const auto& c : cases) {
        // The result of objectValue() is dereferenced unchecked, so every input in the table has
        // to be a JSON object.
        const auto result = configJSONEnablingRequiredSDKFeatures(*JSONValue::parse(c.input).objectValue());
        // Both sides are compared as parsed values, so spacing in the expected text does not
        // matter.
        EXPECT_EQ(JSONValue(result), JSONValue::parse(c.expected)) << c.input;
    }
}

TEST(AppServerEnvironment, BuildsFromTheOptions) {
    struct Case {
        const char* name;
        ZodidOptions options;
        Strings directories;
        EnvironmentMap expected;
    };
    // The originator default depends on whether the variable is present, not on whether it has
    // text, so an empty one is kept. For PATH, /a::/b:/c with directories /b and /d gives
    // /b:/d:/a:/c: the later /b goes as a duplicate and the empty entry goes too. Without
    // directories PATH is not rewritten, and even /a::/a stays as it is.
    const Case cases[] = {
        {"originator default, nothing merged from the host",
         ZodidOptions{.env = EnvironmentMap{{"A", "1"}}},
         {},
         {{"A", "1"}, {"ZODID_INTERNAL_ORIGINATOR_OVERRIDE", "zodid_sdk_ts"}}},
        {"an empty originator stays",
         ZodidOptions{.env = EnvironmentMap{{"ZODID_INTERNAL_ORIGINATOR_OVERRIDE", ""}}},
         {},
         {{"ZODID_INTERNAL_ORIGINATOR_OVERRIDE", ""}}},
        {"the API key replaces an existing one",
         ZodidOptions{.apiKey = "new", .env = EnvironmentMap{{"ZODID_API_KEY", "old"}}},
         {},
         {{"ZODID_API_KEY", "new"}, {"ZODID_INTERNAL_ORIGINATOR_OVERRIDE", "zodid_sdk_ts"}}},
        {"PATH: directories first, duplicates and empty entries dropped",
         ZodidOptions{.env = EnvironmentMap{{"PATH", "/a::/b:/c"}}},
         {"/b", "/d"},
         {{"PATH", "/b:/d:/a:/c"}, {"ZODID_INTERNAL_ORIGINATOR_OVERRIDE", "zodid_sdk_ts"}}},
        {"PATH created when missing",
         ZodidOptions{.env = EnvironmentMap{}},
         {"/x"},
         {{"PATH", "/x"}, {"ZODID_INTERNAL_ORIGINATOR_OVERRIDE", "zodid_sdk_ts"}}},
        {"no directories leave PATH alone",
         ZodidOptions{.env = EnvironmentMap{{"PATH", "/a::/a"}}},
         {},
         {{"PATH", "/a::/a"}, {"ZODID_INTERNAL_ORIGINATOR_OVERRIDE", "zodid_sdk_ts"}}},
    };
    for (const auto& c : cases) {
        // Whole maps are compared, so a variable leaking in from the test process would fail the
        // case.
        EXPECT_EQ(buildAppServerEnvironment(c.options, c.directories), c.expected) << c.name;
    }
}

TEST(AppServerEnvironment, DefaultsToTheProcessEnvironment) {
    ::setenv("ZODID_TEST_VALUE", "a=b=c", 1);
    ::setenv("ZODID_TEST_BYTES", "x\xFFy", 1);
    // Taken after the two setenv calls so that it sees them.
    const auto current = ProcessEnvironment::current();
    // Only the first equals sign separates name from value; the later ones belong to the value.
    EXPECT_EQ(current.at("ZODID_TEST_VALUE"), "a=b=c");
    // 0xFF can never occur in UTF-8, so it is replaced by U+FFFD, the bytes EF BF BD, and the text
    // around it survives.
    EXPECT_EQ(current.at("ZODID_TEST_BYTES"), "x\xEF\xBF\xBDy");
    // Leaving env unset takes over the process environment, whereas an empty map, as in the launch
    // test below, means starting from nothing.
    const auto built = buildAppServerEnvironment(ZodidOptions{}, {});
    EXPECT_EQ(built.at("ZODID_TEST_VALUE"), "a=b=c");
    ::unsetenv("ZODID_TEST_VALUE");
    ::unsetenv("ZODID_TEST_BYTES");
}

TEST(AppServerLaunch, GoesThroughEnvWithTheBuiltEnvironment) {
    const auto launch = buildAppServerLaunch("/opt/zodid", ZodidOptions{.apiKey = "k", .env = EnvironmentMap{}}, {"/d"});
    EXPECT_EQ(launch.executable, "/usr/bin/env");
    // The CLI path is the first argument, not the executable: env runs the program named by its
    // first operand and hands it the rest.
    EXPECT_EQ(launch.arguments,
              (Strings{"/opt/zodid", "app-server", "--listen", "stdio://", "--config", "features.goals=true"}));
    // An ASSERT, because the lines below dereference the environment.
    ASSERT_TRUE(launch.environment.has_value());
    EXPECT_EQ(launch.environment->at("ZODID_API_KEY"), "k");
    EXPECT_EQ(launch.environment->at("PATH"), "/d");

    // The child sees exactly that environment.
    auto child = ChildProcess::launch(
        launchThroughEnv("/bin/sh", {"-c", "printf '%s|%s' \"$ZODID_API_KEY\" \"$HOME\""}, *launch.environment));
    std::string output;
    // The callback appends to `output` by reference, so `output` is declared before the reader and
    // outlives it. The pipe is read to its end before the exit status is awaited; a child with
    // much to say could otherwise block on a full pipe.
    PipeReader reader(child->standardOutput(), {.onChunk = [&](std::string chunk) { output += chunk; }});
    reader.waitUntilFinished();
    // Nothing after the bar means HOME is empty in the child, so the variables of the test process
    // did not reach it.
    EXPECT_EQ(output, "k|");
    EXPECT_EQ(child->waitForExit(), ChildExitStatus::exited(0));
}

TEST(AppServerLaunch, PathsThatEnvWouldMisreadAreRefused) {
    // env takes an operand containing an equals sign as a variable to set, even when it looks like
    // a path, and one with a leading hyphen as an option. Either way the CLI would not be started.
    const char* paths[] = {"/opt/a=b/zodid", "X=1", "-i", "--help", "-"};
    for (const char* path : paths) {
        try {
            (void)buildAppServerLaunch(path, ZodidOptions{.env = EnvironmentMap{}}, {});
            ADD_FAILURE() << path;
        } catch (const ZodidProcessError& error) {
            EXPECT_EQ(error.kind(), ZodidProcessError::Kind::spawnFailed) << path;
            EXPECT_THAT(error.what(), ::testing::HasSubstr(path));
            EXPECT_THAT(error.what(), ::testing::HasSubstr("/usr/bin/env"));
        }
    }
    // An invalid override is reported first, as the argument list is built first.
    try {
        (void)buildAppServerLaunch("-x", ZodidOptions{.config = ZodidConfigMap{{"", 1}}}, {});
        ADD_FAILURE();
    } catch (const ZodidProcessError& error) {
        // The path -x would be refused as well, with spawnFailed, so the kind shows which check
        // ran first.
        EXPECT_EQ(error.kind(), ZodidProcessError::Kind::invalidConfigOverride);
    }
}

TEST(ZodidProcessErrorText, DescriptionsOfEveryCase) {
    struct Case {
        ZodidProcessError error;
        std::string text;
    };
    // The error output given to exited() is trimmed before use: "boom\n" is added after a colon
    // without its newline, and one of whitespace alone adds neither colon nor text.
    const Case cases[] = {
        {ZodidProcessError::unsupportedPlatform("linux"), "Unsupported platform: linux"},
        {ZodidProcessError::executableNotFound("zodid"), "Zodid executable not found: zodid"},
        {ZodidProcessError::childProcessMissingPipe("stdout"), "Child process has no stdout"},
        {ZodidProcessError::invalidConfigOverride("bad"), "bad"},
        {ZodidProcessError::spawnFailed("nope"), "nope"},
        {ZodidProcessError::exited("exit status 1", " \n\t "), "Zodid process exited with exit status 1"},
        {ZodidProcessError::exited("signal 9", "boom\n"), "Zodid process exited with signal 9: boom"},
        {ZodidProcessError::aborted(), "Operation aborted"},
        {ZodidProcessError::untrustedExecutable("/p", "unsigned"), ZodidProcessError::trustFailureRecoveryMessage},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.what(), c.text);
    // The text of this error is a fixed message, so the path and the reason have to be read from
    // their accessors.
    const auto untrusted = ZodidProcessError::untrustedExecutable("/p", "unsigned");
    EXPECT_EQ(untrusted.path(), "/p");
    EXPECT_EQ(untrusted.reason(), "unsigned");
}

#if defined(__APPLE__)
TEST(ZodidProcessErrorText, RecoveryMessageIsOnePackageManagerCommand) {
    const std::string prefix = "macOS could not verify the Zodid CLI. Reinstall it with:\n\n";
    const auto& message = ZodidProcessError::trustFailureRecoveryMessage;
    // rfind with position 0 matches only at the start of the message. It is an ASSERT because the
    // substr below relies on the prefix being there.
    ASSERT_EQ(message.rfind(prefix, 0), 0u);
    const auto command = message.substr(prefix.size());
    EXPECT_FALSE(command.empty());
    EXPECT_EQ(command.find('\n'), std::string::npos);
    // Nothing downloaded and piped into a shell.
    EXPECT_EQ(command.find('|'), std::string::npos);
    EXPECT_EQ(command.find("curl"), std::string::npos);
}
#else
// Where the system check cannot run, advice to reinstall would not help: the text says
// why and names both ways to choose the executable.
TEST(ZodidProcessErrorText, OffMacOSTheRejectionSaysTheCheckCannotRunAndHowToChooseTheExecutable) {
    const std::string text = ZodidProcessError::untrustedExecutable("/usr/bin/zodid", "no codesign").what();
    // Only the parts a reader needs in order to act are checked, so the wording around them can
    // change freely.
    for (const char* part : {"cannot run on this platform", "ZodidOptions::zodidPathOverride through Zodid",
                             "ZodidOptions::executableTrustAssessment"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part << " in: " << text;
    }
    EXPECT_EQ(text.find("brew"), std::string::npos);
}
#endif

}  // namespace
}  // namespace zodid
