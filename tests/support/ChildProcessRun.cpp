/*
 * Runs a program to its end and returns its output, error output and way of ending. The overload
 * with "NAME=value" entries turns them into a map and calls the other, which launches the child.
 * Two pipe readers and a writer thread then serve the three streams while the calling thread waits
 * for the exit, so a full pipe in one direction cannot stop the others. The result is complete
 * only after the inner block, where these helpers end.
 */
#include "support/ChildProcessRun.hpp"

#include "zodid/process/ChildProcess.hpp"
#include "zodid/process/PipeReader.hpp"

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace zodid::tests {

ChildProcessResult runChildProcess(const std::filesystem::path& executable, const std::vector<std::string>& environment,
                                   std::string_view input, std::chrono::milliseconds limit) {
    std::map<std::string, std::string> variables;
    for (const auto& entry : environment) {
        // The split is at the first equals sign: "A=b=c" gives A the value "b=c", and "A" alone
        // gets an empty value. A repeated name keeps its last value.
        const auto equals = entry.find('=');
        variables.insert_or_assign(entry.substr(0, equals), equals == std::string::npos ? "" : entry.substr(equals + 1));
    }
    return runChildProcess(executable, {}, std::move(variables), input, limit);
}

ChildProcessResult runChildProcess(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                                   std::map<std::string, std::string> environment, std::string_view input,
                                   std::chrono::milliseconds limit) {
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) environment.try_emplace(name, value);
    }
    // The layer starts the child with every signal at its default and none blocked.
    const auto child = ChildProcess::launch({executable.string(), arguments, std::move(environment), true});

    ChildProcessResult result;
    std::optional<ChildExitStatus> status;
    {
        // Declared before the readers and the writer, so it is destroyed after them; the handlers
        // lock it for as long as they can run.
        std::mutex mutex;
        auto collectInto = [&mutex](std::string& target) {
            return PipeReader::Handlers{.onChunk = [&mutex, &target](std::string chunk) {
                std::lock_guard lock(mutex);
                target += chunk;
            }};
        };
        PipeReader output(child->standardOutput(), collectInto(result.standardOutput));
        PipeReader error(child->standardError(), collectInto(result.standardError));
        // Writing here keeps `limit` in force when the child doesn't read: the wait below starts
        // even while this write blocks.
        std::jthread writer([&child, text = std::string(input)] {
            try {
                if (!text.empty()) child->writeToStandardInput(text);
            } catch (const std::system_error&) {
                // The child ended before reading all of it.
            }
            child->closeStandardInput();
        });

        status = child->waitForExit(limit);
        if (!status) {
            child->kill();
            result.timedOut = true;
            // Waits without a limit, so `status` holds a value from here on.
            status = child->waitForExit();
        }
        child->closeStandardInput();  // frees a writer the child left blocked
        // Whatever the child wrote before it ended is still in the pipes.
        const auto drained = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Both readers share one deadline, so together they wait about ten seconds at most, even
        // if another process still holds a pipe open.
        output.waitUntilFinished(drained);
        error.waitUntilFinished(drained);
    }  // the readers and the writer are done here

    if (status->reason == ChildExitStatus::Reason::exited) result.exitStatus = status->value;
    if (status->reason == ChildExitStatus::Reason::signalled) result.signal = status->value;
    return result;
}

}  // namespace zodid::tests
