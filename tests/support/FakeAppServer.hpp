// Test side of the scripted fake app-server (tests/fixtures/fake_app_server): writes a
// scenario into a fresh temporary folder, gives the executable and the environment
// that points it at the scenario, and reads back what each launch recorded.
#pragma once

#include "zodid/JSONValue.hpp"
#include "zodid/ZodidOptions.hpp"

#include "support/ScratchFolder.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zodid::tests {

class FakeAppServer {
public:
    // What one launch of the fake recorded.
    struct Launch {
        int number = 0;
        long pid = 0;
        std::vector<std::string> argv;
        std::map<std::string, std::string> env;
        std::vector<std::string> lines;  // every line read, exactly as written by the client
        bool stdinClosed = false;

        // The lines read as JSON (a line that is not JSON becomes a string value).
        [[nodiscard]] std::vector<JSONValue> messages() const;
        // The "method" of every message read, in order ("" for answers).
        [[nodiscard]] std::vector<std::string> methods() const;

    private:
        friend class FakeAppServer;
        std::vector<std::string> methodsRead_;  // of each line, found once as the transcript is read
    };

    // `scenario` is the document of Scenario.hpp; "transcript" and "launchCounter" are
    // filled in to point into the temporary folder unless given.
    explicit FakeAppServer(JSONValue scenario = JSONValue(JSONObject{}));
    FakeAppServer(const FakeAppServer&) = delete;
    FakeAppServer& operator=(const FakeAppServer&) = delete;

    static std::filesystem::path executable();
    [[nodiscard]] const std::filesystem::path& directory() const { return folder_.path(); }
    [[nodiscard]] std::filesystem::path scenarioPath() const { return directory() / "scenario.json"; }
    // The file each launch records into (see Scenario.hpp), for a host that waits on it.
    [[nodiscard]] const std::filesystem::path& transcriptPath() const { return transcript_; }
    // This process's environment plus FAKE_APP_SERVER_SCENARIO.
    [[nodiscard]] std::map<std::string, std::string> environment() const;
    // Client options that launch this fake: its environment, and a verdict callback
    // that trusts it (the system check needs tools Linux does not have).
    [[nodiscard]] ZodidOptions options() const;

    [[nodiscard]] std::vector<Launch> launches() const;
    // The same without a copy, for waits that poll while large lines pass: a later read
    // makes a new list and leaves this one as it is.
    [[nodiscard]] std::shared_ptr<const std::vector<Launch>> launchesRead() const;
    // Polls the transcript until `done` holds; false after `timeout`.
    bool waitUntil(const std::function<bool(const std::vector<Launch>&)>& done,
                   std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

private:
    // The transcript as read so far: each record is read once, when it has been appended.
    struct ReadTranscript {
        std::mutex mutex;
        std::uintmax_t readBytes = 0;
        std::shared_ptr<const std::vector<Launch>> launches = std::make_shared<const std::vector<Launch>>();
    };
    ScratchFolder folder_;  // removed with everything in it when the fake goes
    std::filesystem::path transcript_;
    std::unique_ptr<ReadTranscript> read_ = std::make_unique<ReadTranscript>();
};

// A scenario value the fake writes as the text of `count` copies of `unit`: a long text
// described rather than held, since each launch reads and copies all its scenario holds.
JSONValue repeatedText(std::string_view unit, std::size_t count);

// Whether process `pid` is gone (reaped, or never existed); a zombie counts as present.
bool processIsGone(long pid);

}  // namespace zodid::tests
