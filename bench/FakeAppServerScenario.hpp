// The scripted fake app-server for the benchmarks: where the build puts it, its scenarios
// in private temporary folders, and options that launch it.
#pragma once

#include "zodid/JSONValue.hpp"
#include "zodid/ProcessEnvironment.hpp"
#include "zodid/ZodidOptions.hpp"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace zodid::bench {

inline const std::filesystem::path fakeAppServer =
    std::filesystem::path(ZODID_BINARY_DIR) / "tests" / "fake_app_server";

// Options that run the fake with the scenario file and trust its executable.
inline ZodidOptions fakeOptions(const std::string& scenarioFile) {
    ZodidOptions options;
    options.zodidPathOverride = fakeAppServer.string();
    options.env = ProcessEnvironment::current();
    (*options.env)["FAKE_APP_SERVER_SCENARIO"] = scenarioFile;
    options.executableTrustAssessment = [](const std::string&) { return ZodidExecutableTrustAssessment::trusted(); };
    return options;
}

// `behaviour` written to a new private folder, removed with this object.
class FakeScenario {
public:
    explicit FakeScenario(const JSONValue& behaviour) {
        std::string folder = (std::filesystem::temp_directory_path() / "zodid-bench-XXXXXX").string();
        if (::mkdtemp(folder.data()) == nullptr) throw std::runtime_error("cannot create a temporary folder");
        directory_ = folder;
        file_ = (directory_ / "scenario.json").string();
        std::ofstream(file_) << behaviour.serialized();
        options_ = fakeOptions(file_);
    }
    ~FakeScenario() {
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }
    FakeScenario(const FakeScenario&) = delete;
    FakeScenario& operator=(const FakeScenario&) = delete;

    [[nodiscard]] const std::string& file() const { return file_; }
    [[nodiscard]] const ZodidOptions& options() const { return options_; }

private:
    std::filesystem::path directory_;
    std::string file_;
    ZodidOptions options_;
};

}  // namespace zodid::bench
