// The errors the library makes from a system call's failure, on threads whose locale
// translates glibc's messages into a charset glibc converts with a module it loads: each
// keeps the standard's generic code, which callers compare with
// std::make_error_code(std::errc::...), and the C library's English text, made without
// loading a converter (which would wait for the loader's lock). Each case runs in a child
// process of its own, in that locale for every thread (see HostSurvival.hpp).
#include "zodid/OutputSchemaFile.hpp"
#include "zodid/Zodid.hpp"
#include "zodid/ZodidControlSession.hpp"
#include "zodid/ZodidProcessError.hpp"
#include "zodid/launch/AppServerLaunch.hpp"
#include "zodid/process/ChildProcess.hpp"

#include "support/HostSurvival.hpp"
#include "support/ScratchFolder.hpp"
#include "support/TestPaths.hpp"
#include "support/TranslatedLocale.hpp"

#include <gtest/gtest.h>

#include <locale.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <system_error>

namespace zodid {
namespace {

namespace fs = std::filesystem;

// Whether a charset converter of glibc's (a module in its gconv folder, beside the cache
// that setlocale maps) is mapped into this process.
bool converterLoaded() {
    std::istringstream maps(tests::readFile("/proc/self/maps"));
    for (std::string line; std::getline(maps, line);) {
        if (line.find("/gconv/") != std::string::npos && line.ends_with(".so")) return true;
    }
    return false;
}

// What a caller of the failing call can tell of the error it gets.
std::string describe(const std::system_error& error, std::errc expected) {
    const std::error_code& code = error.code();
    std::string text = code.category() == std::generic_category()
                           ? "generic"
                           : std::string("category \"") + code.category().name() + "\"";
    text += code == std::make_error_code(expected) ? ", the expected code" : ", another code";
    return text + ": " + error.what();
}

// The call's failure, seen as `describe` sees it, or the text of an error of the library's own.
std::string outcomeOf(const std::function<void()>& call, std::errc expected) {
    try {
        call();
        return "no error";
    } catch (const std::system_error& error) {
        return describe(error, expected);
    } catch (const std::exception& error) {
        return std::string("error: ") + error.what();
    }
}

struct Case {
    const char* name;
    std::errc expected;
    std::function<void()> call;
    std::string outcome;
};

std::vector<Case> cases() {
    return {
        {"a thread the library cannot start",
         std::errc::resource_unavailable_try_again,
         [] {
             ZodidOptions options;
             options.zodidPathOverride = "/bin/true";
             const auto session = Zodid(options).makeControlSession();
             tests::refuseEveryThreadStartForGood();
             (void)session->notifications();  // its relay thread
         },
         "generic, the expected code: Could not start a thread: Resource temporarily unavailable"},
        {"a write to a child that stopped reading",
         std::errc::broken_pipe,
         [] {
             const auto child = ChildProcess::launch({"/bin/true", {}, std::nullopt, true});
             (void)child->waitForExit(std::chrono::seconds(30));
             child->writeToStandardInput("x");
         },
         "generic, the expected code: The child process no longer reads its standard input: Broken pipe"},
        {"a launch that fails",
         std::errc::no_such_file_or_directory,
         [] { (void)ChildProcess::launch({"/nonexistent/zodid", {}, std::nullopt, true}); },
         "generic, the expected code: Could not launch /nonexistent/zodid: No such file or directory"},
        {"a launch that fails, as the app-server's launch reports it",
         std::errc::no_such_file_or_directory,
         [] { (void)launchChildProcess({"/nonexistent/zodid", {}, std::nullopt, true}); },
         "error: Could not launch /nonexistent/zodid: No such file or directory"},
        {"an output schema folder that cannot be made",
         std::errc::no_such_file_or_directory,
         [] { (void)createOutputSchemaFile(JSONObject{}, "/proc/no-such-folder/x"); },
         "generic, the expected code: filesystem error: cannot create the output schema folder: No such file or "
         "directory [/proc/no-such-folder]"},
        {"an output schema folder relative to a current folder that is gone",
         std::errc::no_such_file_or_directory,
         [] {
             const tests::ScratchFolder scratch;
             const auto gone = scratch.path() / "gone";
             fs::create_directory(gone);
             if (::chdir(gone.c_str()) != 0 || ::rmdir(gone.c_str()) != 0) throw std::logic_error("no gone folder");
             (void)createOutputSchemaFile(JSONObject{}, "relative");
         },
         "generic, the expected code: filesystem error: cannot make absolute path: No such file or directory [relative]"},
    };
}

TEST(SystemErrorText, ErrorsKeepTheGenericCodeAndAnUntranslatedTextAndLoadNoConverter) {
    std::string whyNot;
    const auto locale = tests::translatedLocale(whyNot);
    ASSERT_TRUE(locale) << whyNot;
    for (const Case& test : cases()) {
        SCOPED_TRACE(test.name);
        tests::expectHostLives(
            [&] {
                ::setenv("LOCPATH", locale->folder.c_str(), 1);
                if (::setlocale(LC_ALL, locale->name.c_str()) == nullptr) return std::string("no locale");
                const bool loadedBefore = converterLoaded();
                const std::string outcome = outcomeOf(test.call, test.expected);
                if (loadedBefore) return "a converter was loaded before the call; " + outcome;
                return outcome + (converterLoaded() ? "; a converter was loaded" : "");
            },
            test.outcome);
    }
}

}  // namespace
}  // namespace zodid
