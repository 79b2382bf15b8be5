/*
 * Builds small folder trees under a scratch root and checks which Zodid binary the locator picks
 * from them. A case creates its files, folders and links first, then at() turns its "@/" texts
 * into absolute paths and context() wraps them into a search context, so the lookup sees the
 * scratch tree instead of the host's own HOME and PATH. The table of cases compares whole
 * resolutions: path, extra folders and override flag. The single tests after it look at the
 * candidate list and at the mapping from the launcher script to the native binary.
 */
#include "zodid/launch/ZodidBinaryLocator.hpp"

#include "support/ScratchFolder.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zodid {
namespace {

namespace fs = std::filesystem;
using tests::ScratchFolder;

// These layouts are relative to the scratch root, so they can be handed to makeExecutable() as
// they stand, and need "@/" in front where a case expects an absolute path. The launcher and the
// native binary lie in sibling packages of one scope folder, which is the relation the mapping
// cases depend on.
constexpr const char* kLauncher = "npm/lib/node_modules/@zazazo/zodid/bin/zodid.js";
constexpr const char* kNativeTriple = "npm/lib/node_modules/@zazazo/zodid-darwin-arm64/vendor/aarch64-apple-darwin";
constexpr const char* kNative = "npm/lib/node_modules/@zazazo/zodid-darwin-arm64/vendor/aarch64-apple-darwin/bin/zodid";
// Lies below app/Resources, the folder that context() names as the application's resources when a
// case sets withApplication.
constexpr const char* kAppTriple = "app/Resources/vendor/aarch64-apple-darwin";

// Every text in a case may start with "@/", which stands for the case's scratch root.
struct LocatorCase {
    // The fields after the name have defaults that mean "not there", so a case spells out just
    // what it needs. Designated initializers must follow the declaration order, so moving a field
    // here breaks the cases below.
    const char* name{};
    std::vector<std::string> executables{};  // files made executable
    std::vector<std::string> plainFiles{};   // files without any execute bit
    std::vector<std::string> folders{};
    std::vector<std::pair<std::string, std::string>> links{};  // link -> target
    std::optional<std::string> overridePath{};
    // When absent, the variable is left out of the environment altogether instead of being set to
    // an empty text.
    std::optional<std::string> environmentPath{};  // VELQUIST_ZODID_PATH
    // Unlike the environment path, this is always set: a case that leaves it out runs with an
    // empty PATH, not without one.
    std::string searchPath{};                      // PATH
    bool withApplication = false;
    std::string expectedPath{};
    std::vector<std::string> expectedFolders{};
    // Expected true only when the override itself decided the result. An override that is skipped,
    // such as a blank one, leaves it false.
    bool expectedOverride = false;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of a dump
// of the object's bytes.
void PrintTo(const LocatorCase& c, std::ostream* os) { *os << c.name; }

class LocatorTest : public ::testing::Test {
protected:
    // Expands each "@/" in the text, not just a leading one, so a whole PATH can be passed:
    // "@/bin1::@/bin2" becomes "<root>/bin1::<root>/bin2". The "@" of a scope folder such as
    // "@other/" is untouched because no slash follows it directly.
    std::string at(const std::string& text) const {
        std::string result = text;
        // The search restarts at the beginning after each replacement, so it ends only if the
        // scratch path itself contains no "@/".
        for (std::size_t pos; (pos = result.find("@/")) != std::string::npos;) {
            // Replaces one character, the "@", and keeps the slash as the separator after the
            // root.
            result.replace(pos, 1, scratch.path().string());
        }
        return result;
    }

    // Makes the lookup independent of the machine: the environment is a fresh map, not a copy of
    // the process's, and the install folders point into the scratch tree. HOME is set in each
    // context, so the .bun and .nvm cases need nothing but their files.
    ZodidBinarySearchContext context(const std::string& searchPath, const std::optional<std::string>& environmentPath,
                                     bool withApplication) const {
        ZodidBinarySearchContext result;
        result.environment = std::map<std::string, std::string>{{"HOME", at("@/home")}, {"PATH", at(searchPath)}};
        if (environmentPath) (*result.environment)["VELQUIST_ZODID_PATH"] = at(*environmentPath);
        if (withApplication) result.applicationResourceFolder = scratch.path() / "app/Resources";
        // The order counts: HomebrewBeforeUsrLocal has a binary in both folders and expects the
        // one from the first.
        result.fixedInstallFolders = {at("@/opt/homebrew/bin"), at("@/usr/local/bin")};
        return result;
    }

    // GoogleTest constructs a new fixture for each test, so no case sees files made by another.
    ScratchFolder scratch;
};

// The parameter is mixed in here and not in LocatorTest, so that the plain TEST_F cases below can
// share at() and context() without having a parameter.
class LocatorPrecedenceTest : public LocatorTest, public ::testing::WithParamInterface<LocatorCase> {};

// Lays out the case's tree, resolves once and compares the complete resolution, so a right path
// with a wrong folder list or flag still fails.
TEST_P(LocatorPrecedenceTest, Resolves) {
    const LocatorCase& c = GetParam();
    for (const auto& file : c.executables) scratch.makeExecutable(file);
    for (const auto& file : c.plainFiles) scratch.writeFile(file, "{}");
    for (const auto& folder : c.folders) scratch.makeFolder(folder);
    // The link's own name is relative to the scratch root, but its target goes through at() and is
    // absolute, so it resolves from wherever the link lies.
    for (const auto& [link, target] : c.links) scratch.makeLink(link, at(target));

    // Leading blanks survive the expansion: " @/tools/zodid" becomes " <root>/tools/zodid", which
    // is how OverrideWithLeadingBlankIsNotTrimmed gets a path that names no file.
    const auto overridePath = c.overridePath ? std::optional(at(*c.overridePath)) : std::nullopt;
    const auto result = ZodidBinaryLocator::resolveZodidBinary(
        overridePath, context(c.searchPath, c.environmentPath, c.withApplication));

    std::vector<std::string> expectedFolders;
    for (const auto& folder : c.expectedFolders) expectedFolders.push_back(at(folder));
    EXPECT_EQ(result, (ZodidBinaryResolution{at(c.expectedPath), expectedFolders, c.expectedOverride}));
}

// Most cases put a usable binary in a lower-ranked place too, so a wrong order shows as a wrong
// path. With nothing usable the result is the bare name "zodid". An override is taken literally,
// while the environment's path is trimmed: "  @/env/zodid \n" still finds env/zodid. In
// LauncherLinkMapsToNative, npm/bin/zodid leads to zodid.js, which is swapped for the native
// binary of the sibling package, and zodid-path is reported because that folder exists. Without
// the native binary the link's path is returned, not its target's.
INSTANTIATE_TEST_SUITE_P(
    Cases, LocatorPrecedenceTest,
    ::testing::Values(
        LocatorCase{.name = "OverrideWinsOverEverything",
                    .executables = {"tools/zodid", "env/zodid", "bin1/zodid", std::string(kAppTriple) + "/zodid/zodid"},
                    .overridePath = "@/tools/zodid",
                    .environmentPath = "@/env/zodid",
                    .searchPath = "@/bin1",
                    .withApplication = true,
                    .expectedPath = "@/tools/zodid",
                    .expectedOverride = true},
        LocatorCase{.name = "EnvironmentGivesSamePathWithoutFlag",
                    .executables = {"tools/zodid", "bin1/zodid"},
                    .environmentPath = "@/tools/zodid",
                    .searchPath = "@/bin1",
                    .expectedPath = "@/tools/zodid"},
        LocatorCase{.name = "OverrideWithLeadingBlankIsNotTrimmed",
                    .executables = {"tools/zodid", "env/zodid"},
                    .overridePath = " @/tools/zodid",
                    .environmentPath = "  @/env/zodid \n",
                    .expectedPath = "@/env/zodid"},
        LocatorCase{.name = "BlankOverrideIsIgnored",
                    .executables = {"bin1/zodid"},
                    .overridePath = " \n",
                    .searchPath = "@/bin1",
                    .expectedPath = "@/bin1/zodid"},
        LocatorCase{.name = "MissingOverrideAndNothingInstalledGivesBareName",
                    .overridePath = "@/missing/zodid",
                    .searchPath = "@/empty",
                    .expectedPath = "zodid"},
        LocatorCase{.name = "NonExecutableOverrideAndEnvironmentAreIgnored",
                    .executables = {"bin1/zodid"},
                    .plainFiles = {"tools/zodid", "env/zodid"},
                    .overridePath = "@/tools/zodid",
                    .environmentPath = "@/env/zodid",
                    .searchPath = "@/bin1",
                    .expectedPath = "@/bin1/zodid"},
        LocatorCase{.name = "SearchPathBeforeFixedFolders",
                    .executables = {"bin2/zodid", "usr/local/bin/zodid"},
                    .searchPath = "@/bin1::@/bin2",
                    .expectedPath = "@/bin2/zodid"},
        LocatorCase{.name = "FolderNamedZodidIsNoCandidate",
                    .executables = {"bin2/zodid"},
                    .folders = {"bin1/zodid"},
                    .searchPath = "@/bin1:@/bin2",
                    .expectedPath = "@/bin2/zodid"},
        LocatorCase{.name = "BunBeforeFixedFolders",
                    .executables = {"home/.bun/bin/zodid", "opt/homebrew/bin/zodid"},
                    .expectedPath = "@/home/.bun/bin/zodid"},
        LocatorCase{.name = "HomebrewBeforeUsrLocal",
                    .executables = {"opt/homebrew/bin/zodid", "usr/local/bin/zodid"},
                    .expectedPath = "@/opt/homebrew/bin/zodid"},
        LocatorCase{.name = "NodeVersionsLast",
                    .executables = {"home/.nvm/versions/node/v22.1.0/bin/zodid"},
                    .expectedPath = "@/home/.nvm/versions/node/v22.1.0/bin/zodid"},
        LocatorCase{.name = "HiddenNodeVersionIsSkipped",
                    .executables = {"home/.nvm/versions/node/.cache/bin/zodid"},
                    .expectedPath = "zodid"},
        LocatorCase{.name = "LauncherLinkMapsToNative",
                    .executables = {kLauncher, kNative},
                    .folders = {std::string(kNativeTriple) + "/zodid-path"},
                    .links = {{"npm/bin/zodid", std::string("@/") + kLauncher}},
                    .searchPath = "@/npm/bin",
                    .expectedPath = std::string("@/") + kNative,
                    .expectedFolders = {std::string("@/") + kNativeTriple + "/zodid-path"}},
        LocatorCase{.name = "LauncherWithoutNativeKeepsTheLinkPath",
                    .executables = {kLauncher},
                    .links = {{"npm/bin/zodid", std::string("@/") + kLauncher}},
                    .searchPath = "@/npm/bin",
                    .expectedPath = "@/npm/bin/zodid"},
        LocatorCase{.name = "LauncherOverrideStaysAnOverride",
                    .executables = {kLauncher, kNative},
                    .overridePath = std::string("@/") + kLauncher,
                    .expectedPath = std::string("@/") + kNative,
                    .expectedOverride = true},
        LocatorCase{.name = "LauncherThroughEnvironmentWithUnresolvedDots",
                    .executables = {kLauncher, kNative},
                    .environmentPath = "@/npm/lib/node_modules/@zazazo/zodid/bin/../bin/zodid.js",
                    .expectedPath = std::string("@/") + kNative},
        LocatorCase{
            .name = "LauncherInWrongScopeIsNotMapped",
            .executables = {"npm/lib/node_modules/@other/zodid/bin/zodid.js",
                            "npm/lib/node_modules/@other/zodid-darwin-arm64/vendor/aarch64-apple-darwin/bin/zodid"},
            .environmentPath = "@/npm/lib/node_modules/@other/zodid/bin/zodid.js",
            .expectedPath = "@/npm/lib/node_modules/@other/zodid/bin/zodid.js"},
        LocatorCase{.name = "NativeRecognisedThroughLinkWithPathFolder",
                    .executables = {kNative},
                    .folders = {std::string(kNativeTriple) + "/zodid-path"},
                    .links = {{"bin1/zodid", std::string("@/") + kNative}},
                    .searchPath = "@/bin1",
                    .expectedPath = std::string("@/") + kNative,
                    .expectedFolders = {std::string("@/") + kNativeTriple + "/zodid-path"}},
        LocatorCase{.name = "NativeWithoutPathFolder",
                    .executables = {kNative},
                    .overridePath = std::string("@/") + kNative,
                    .expectedPath = std::string("@/") + kNative,
                    .expectedOverride = true},
        LocatorCase{.name = "ApplicationCopyUnderBinWithPackageFile",
                    .executables = {std::string(kAppTriple) + "/bin/zodid", std::string(kAppTriple) + "/zodid/zodid",
                                    "bin1/zodid"},
                    .plainFiles = {std::string(kAppTriple) + "/zodid-package.json"},
                    .folders = {std::string(kAppTriple) + "/zodid-path", std::string(kAppTriple) + "/path"},
                    .searchPath = "@/bin1",
                    .withApplication = true,
                    .expectedPath = std::string("@/") + kAppTriple + "/bin/zodid",
                    .expectedFolders = {std::string("@/") + kAppTriple + "/zodid-path"}},
        LocatorCase{.name = "ApplicationCopyUnderBinWithoutPackageFileFallsToZodidFolder",
                    .executables = {std::string(kAppTriple) + "/bin/zodid", std::string(kAppTriple) + "/zodid/zodid"},
                    .folders = {std::string(kAppTriple) + "/path"},
                    .withApplication = true,
                    .expectedPath = std::string("@/") + kAppTriple + "/zodid/zodid",
                    .expectedFolders = {std::string("@/") + kAppTriple + "/path"}},
        LocatorCase{.name = "ApplicationCopyWithoutPathFolders",
                    .executables = {std::string(kAppTriple) + "/zodid/zodid"},
                    .withApplication = true,
                    .expectedPath = std::string("@/") + kAppTriple + "/zodid/zodid"},
        LocatorCase{.name = "NoApplicationCopyFallsToSearchPath",
                    .executables = {"bin1/zodid"},
                    .searchPath = "@/bin1",
                    .withApplication = true,
                    .expectedPath = "@/bin1/zodid"},
        LocatorCase{.name = "ApplicationFolderUnsetIgnoresCopy",
                    .executables = {std::string(kAppTriple) + "/zodid/zodid"},
                    .expectedPath = "zodid"}),
    [](const auto& info) { return std::string(info.param.name); });

// Checks the full candidate list, where the table above sees just the winner.
TEST_F(LocatorTest, CandidatesKeepSearchOrderAndDropDuplicatesAndNonExecutables) {
    scratch.makeExecutable("bin1/zodid");
    scratch.makeExecutable("bin2/zodid");
    scratch.makeExecutable("usr/local/bin/zodid");
    // Exists on the PATH but has no execute bit, so it must be missing from the result.
    scratch.writeFile("bin3/zodid", "not executable");
    scratch.makeExecutable("home/.nvm/versions/node/v20/bin/zodid");

    // The PATH holds an empty entry in the middle and at the end, bin1 twice, and usr/local/bin
    // with a trailing slash although it is also a fixed install folder. The bundled path app/zodid
    // is passed but never created.
    const auto candidates = ZodidBinaryLocator::zodidPathCandidates(
        context("@/bin1::@/bin2:@/usr/local/bin/:@/bin3:@/bin1:", std::nullopt, false), at("@/app/zodid"));

    // Four remain: bin1 once, at its first position, then bin2, then usr/local/bin once and
    // without a doubled slash, and the Node version folder after the PATH's entries.
    EXPECT_EQ(candidates, (std::vector<std::string>{at("@/bin1/zodid"), at("@/bin2/zodid"), at("@/usr/local/bin/zodid"),
                                                    at("@/home/.nvm/versions/node/v20/bin/zodid")}));
}

// The counterpart of the missing bundled path above: once the file exists and is executable, it
// goes ahead of the PATH's entries.
TEST_F(LocatorTest, BundledPathComesFirstWhenExecutable) {
    scratch.makeExecutable("bin1/zodid");
    const auto bundled = scratch.makeExecutable("app/zodid");
    const auto candidates =
        ZodidBinaryLocator::zodidPathCandidates(context("@/bin1", std::nullopt, false), bundled.string());
    EXPECT_EQ(candidates, (std::vector<std::string>{bundled.string(), at("@/bin1/zodid")}));
}

// The entry "bin1" has no "@/", so at() leaves it relative, and the candidate must still come out
// as an absolute path.
TEST_F(LocatorTest, RelativeSearchPathEntryIsTakenFromTheCurrentFolder) {
    const auto made = scratch.makeExecutable("bin1/zodid");
    // The current folder belongs to the whole process, so it is saved here and put back before the
    // check, and later tests start from the usual place.
    const fs::path previous = fs::current_path();
    fs::current_path(scratch.path());
    const auto candidates = ZodidBinaryLocator::zodidPathCandidates(context("bin1", std::nullopt, false), std::nullopt);
    fs::current_path(previous);
    EXPECT_EQ(candidates, std::vector<std::string>{made.string()});
}

// An empty optional means "nothing to map", and each step below changes one condition of the
// mapping. The steps build on the same tree, so their order matters.
TEST(LocatorEntrypointTest, MapsOnlyTheLauncherLayout) {
    ScratchFolder scratch;
    const auto launcher = scratch.makeExecutable(kLauncher);
    // Must run before the native binary is created: the launcher alone is not enough for a
    // mapping.
    EXPECT_EQ(ZodidBinaryLocator::normalizeZodidEntrypoint(launcher.string()), std::nullopt) << "native missing";

    const auto native = scratch.makeExecutable(kNative);
    // The folder list is empty because no zodid-path folder was made beside the native binary's
    // bin folder.
    EXPECT_EQ(ZodidBinaryLocator::normalizeZodidEntrypoint(launcher.string()),
              (ZodidBinaryResolution{native.string(), {}, false}));
    // The native binary is already the end of the mapping, so it is not mapped again.
    EXPECT_EQ(ZodidBinaryLocator::normalizeZodidEntrypoint(native.string()), std::nullopt);

    // The native binary is still in place here, so the file name cli.js is the one thing that
    // prevents the mapping.
    const auto renamed = scratch.makeExecutable("npm/lib/node_modules/@zazazo/zodid/bin/cli.js");
    EXPECT_EQ(ZodidBinaryLocator::normalizeZodidEntrypoint(renamed.string()), std::nullopt);
}

}  // namespace
}  // namespace zodid
