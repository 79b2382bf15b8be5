#include "support/FakeAppServer.hpp"

#include "support/TestPaths.hpp"

#include <signal.h>
#include <stdlib.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace zodid::tests {

namespace {

const std::string* stringMember(const JSONValue& object, std::string_view key) {
    const JSONValue* value = object.find(key);
    return value != nullptr ? value->stringValue() : nullptr;
}

// The launch a record belongs to: the one with the record's pid, else the latest.
FakeAppServer::Launch* ownerOf(std::vector<FakeAppServer::Launch>& launches, const JSONValue& entry) {
    if (launches.empty()) return nullptr;
    const JSONValue* pid = entry.find("pid");
    if (pid == nullptr) return &launches.back();
    for (auto launch = launches.rbegin(); launch != launches.rend(); ++launch) {
        if (launch->pid == pid->intValue().value_or(0)) return &*launch;
    }
    return nullptr;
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
    std::vector<std::string> result;
    for (const auto& message : messages()) {
        const std::string* method = stringMember(message, "method");
        result.push_back(method != nullptr ? *method : std::string());
    }
    return result;
}

FakeAppServer::FakeAppServer(JSONValue scenario) {
    JSONObject* object = scenario.objectValue();
    if (object == nullptr) throw std::invalid_argument("a scenario is a JSON object");
    transcript_ = directory() / "transcript.jsonl";
    if (!object->contains("transcript")) object->set("transcript", transcript_.string());
    if (const std::string* path = stringMember(scenario, "transcript")) transcript_ = *path;
    if (!object->contains("launchCounter")) object->set("launchCounter", (directory() / "launches").string());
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
    result["FAKE_APP_SERVER_SCENARIO"] = scenarioPath().string();
    return result;
}

ZodidOptions FakeAppServer::options() const {
    ZodidOptions options;
    options.env = environment();
    options.executableTrustAssessment = [](const std::string&) { return ZodidExecutableTrustAssessment::trusted(); };
    return options;
}

std::vector<FakeAppServer::Launch> FakeAppServer::launches() const {
    std::vector<Launch> result;
    std::ifstream stream(transcript_, std::ios::binary);
    std::string text;
    while (std::getline(stream, text)) {
        JSONValue entry;
        try {
            entry = JSONValue::parse(text);
        } catch (const JSONError&) {
            continue;  // a record still being written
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
            result.push_back(std::move(next));
        } else if (Launch* owner = ownerOf(result, entry)) {
            if (const std::string* line = stringMember(entry, "line")) {
                owner->lines.push_back(*line);
            } else if (entry.find("stdinClosed") != nullptr) {
                owner->stdinClosed = true;
            }
        }
    }
    return result;
}

bool FakeAppServer::waitUntil(const std::function<bool(const std::vector<Launch>&)>& done,
                              std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (done(launches())) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool processIsGone(long pid) { return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

}  // namespace zodid::tests
