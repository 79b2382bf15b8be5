/*
 * Writes a scenario file for the fake app-server, hands out the environment that leads a launched
 * child to it, and turns the transcript the children append to into a list of launches. Reading is
 * incremental: a shared, locked state keeps the byte offset reached and the list built so far, and
 * each read parses only what was added. A launch record opens an entry in that list, and later
 * records are attached to their entry by pid. Waiting is done by polling this reader.
 */
#include "support/FakeAppServer.hpp"

#include "support/TestPaths.hpp"

#include <signal.h>
#include <stdlib.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace zodid::tests {

namespace {

const std::string* stringMember(const JSONValue& object, std::string_view key) {
    const JSONValue* value = object.find(key);
    return value != nullptr ? value->stringValue() : nullptr;
}

// Returns a pointer into `object` itself, so the caller can move a long text out instead of
// copying it; null when there is no such string.
std::string* stringToTake(JSONValue& object, std::string_view key) {
    JSONObject* members = object.objectValue();
    JSONValue* value = members != nullptr ? members->find(key) : nullptr;
    return value != nullptr ? value->stringValue() : nullptr;
}

// The launch a record belongs to: the one with the record's pid, else the latest.
FakeAppServer::Launch* ownerOf(std::vector<FakeAppServer::Launch>& launches, const JSONValue& entry) {
    if (launches.empty()) return nullptr;
    const JSONValue* pid = entry.find("pid");
    if (pid == nullptr) return &launches.back();
    // Searched from the newest, so if the system has reused a pid, the record goes to the later
    // launch. The pointer returned holds only until the list grows.
    for (auto launch = launches.rbegin(); launch != launches.rend(); ++launch) {
        if (launch->pid == pid->intValue().value_or(0)) return &*launch;
    }
    // A record whose pid matches no launch has no owner, and the reader drops it.
    return nullptr;
}

// The "method" of a line read ("" for an answer or a line that is not JSON).
std::string methodOf(const std::string& line) {
    try {
        const JSONValue message = JSONValue::parse(line);
        const std::string* method = stringMember(message, "method");
        return method != nullptr ? *method : std::string();
    } catch (const JSONError&) {
        return {};
    }
}

}  // namespace

std::vector<JSONValue> FakeAppServer::Launch::messages() const {
    std::vector<JSONValue> result;
    for (const auto& line : lines) {
        try {
            result.push_back(JSONValue::parse(line));
        } catch (const JSONError&) {
            result.emplace_back(line);
        }
    }
    return result;
}

std::vector<std::string> FakeAppServer::Launch::methods() const {
    // The transcript reader adds one method per line, so the sizes agree unless a caller has
    // changed the public `lines`; then the methods are worked out afresh.
    if (methodsRead_.size() == lines.size()) return methodsRead_;
    std::vector<std::string> result;
    for (const auto& line : lines) result.push_back(methodOf(line));
    return result;
}

FakeAppServer::FakeAppServer(JSONValue scenario) {
    JSONObject* object = scenario.objectValue();
    if (object == nullptr) throw std::invalid_argument("a scenario is a JSON object");
    transcript_ = directory() / "transcript.jsonl";
    if (!object->contains("transcript")) object->set("transcript", transcript_.string());
    // Read back after the default is filled in, so a path given by the scenario wins and
    // `transcript_` names the file that the scenario names.
    if (const std::string* path = stringMember(scenario, "transcript")) transcript_ = *path;
    if (!object->contains("launchCounter")) object->set("launchCounter", (directory() / "launches").string());
    // The temporary stream closes at the end of this statement, so the file is written out before
    // a child can be launched on it.
    std::ofstream(scenarioPath(), std::ios::binary) << scenario.serialized();
}

std::filesystem::path FakeAppServer::executable() { return binaryDir() / "tests" / "fake_app_server"; }

std::map<std::string, std::string> FakeAppServer::environment() const {
    std::map<std::string, std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text(*entry);
        auto equals = text.find('=');
        if (equals != std::string::npos) result[text.substr(0, equals)] = text.substr(equals + 1);
    }
    // Set after the copy, so it replaces a value inherited from this process.
    result["FAKE_APP_SERVER_SCENARIO"] = scenarioPath().string();
    return result;
}

ZodidOptions FakeAppServer::options() const {
    ZodidOptions options;
    options.env = environment();
    options.executableTrustAssessment = [](const std::string&) { return ZodidExecutableTrustAssessment::trusted(); };
    return options;
}

std::vector<FakeAppServer::Launch> FakeAppServer::launches() const { return *launchesRead(); }

std::shared_ptr<const std::vector<FakeAppServer::Launch>> FakeAppServer::launchesRead() const {
    // Held for the whole read: the offset and the list must change together, or a second caller
    // could add the same records twice.
    const std::lock_guard guard(read_->mutex);
    // Opened at the end so that the position gives the size. A file that does not exist yet just
    // yields the list so far.
    std::ifstream stream(transcript_, std::ios::binary | std::ios::ate);
    if (!stream) return read_->launches;
    const auto size = static_cast<std::uintmax_t>(stream.tellg());
    if (size <= read_->readBytes) return read_->launches;
    // Parsed where it lies: a sanitizer build pays for every byte copied.
    std::string text(static_cast<std::size_t>(size - read_->readBytes) + JSONValue::parsePadding, '\n');
    stream.seekg(static_cast<std::streamoff>(read_->readBytes));
    if (!stream.read(text.data(), static_cast<std::streamsize>(size - read_->readBytes))) return read_->launches;
    // Only whole records: one still being written ends without its line feed.
    const std::size_t end = text.rfind('\n', static_cast<std::size_t>(size - read_->readBytes) - 1);
    // Returning before the offset moves leaves the unfinished record to be read again, whole, by a
    // later call.
    if (end == std::string::npos) return read_->launches;
    auto result = std::make_shared<std::vector<Launch>>(*read_->launches);
    // A line feed lies at `end`, so the search inside the loop finds one on every pass.
    for (std::size_t start = 0; start <= end;) {
        const std::size_t lineEnd = text.find('\n', start);
        const std::string_view line(text.data() + start, lineEnd - start);
        // Moved on before parsing, so that skipping a bad record cannot loop on it forever.
        start = lineEnd + 1;
        JSONValue entry;
        try {
            entry = JSONValue::parseInPlace(line);
        } catch (const JSONError&) {
            continue;  // a record cut short by a launch that was killed while writing it
        }
        if (const JSONValue* launch = entry.find("launch")) {
            Launch next;
            next.number = static_cast<int>(launch->intValue().value_or(0));
            if (const JSONValue* pid = entry.find("pid")) next.pid = static_cast<long>(pid->intValue().value_or(0));
            if (const JSONValue* argv = entry.find("argv"); argv != nullptr && argv->isArray()) {
                for (const auto& argument : *argv->arrayValue()) {
                    if (argument.isString()) next.argv.push_back(*argument.stringValue());
                }
            }
            if (const JSONValue* env = entry.find("env"); env != nullptr && env->isObject()) {
                for (const auto& [name, value] : *env->objectValue()) {
                    if (value.isString()) next.env[name] = *value.stringValue();
                }
            }
            result->push_back(std::move(next));
        } else if (Launch* owner = ownerOf(*result, entry)) {
            if (std::string* read = stringToTake(entry, "line")) {
                // The method must be found before the next statement moves the text away.
                owner->methodsRead_.push_back(methodOf(*read));
                owner->lines.push_back(std::move(*read));
            } else if (entry.find("stdinClosed") != nullptr) {
                owner->stdinClosed = true;
            }
        }
    }
    // If 100 bytes were read before and 60 are new, with the last line feed at index 49, the
    // offset becomes 150 and the last 10 bytes are read again next time.
    read_->readBytes += end + 1;
    read_->launches = std::move(result);
    return read_->launches;
}

bool FakeAppServer::waitUntil(const std::function<bool(const std::vector<Launch>&)>& done,
                              std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The list is sure to live only during this call, so `done` must copy whatever it wants to
        // keep. It is tested before the clock, hence at least once.
        if (done(*launchesRead())) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

JSONValue repeatedText(std::string_view unit, std::size_t count) {
    // For "ab" and 3 this gives {"$repeat": "ab", "count": 3}, which stands for "ababab".
    return JSONObject{{"$repeat", unit}, {"count", static_cast<std::int64_t>(count)}};
}

// Signal 0 only checks that the process exists. A refusal for lack of permission also fails, but
// with another errno, and means that it is there. Zero and negative pids would address process
// groups, so they are excluded first.
bool processIsGone(long pid) { return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

}  // namespace zodid::tests
