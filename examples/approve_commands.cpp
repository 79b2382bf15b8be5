// Runs a turn unattended, answering the agent's requests to run commands from an
// allow-list of programs given on the command line. It judges what will actually run:
// the agent wraps commands in a shell ("/bin/bash -lc ls") and lists the command lines
// that shell will run in `commandActions`. A request is accepted only when it lists at
// least one and every one is a plain command line whose program is on the list;
// anything else is declined.
//
// When the agent does not offer "decline" (only "cancel"), declining sends "cancel",
// and the agent then ends the whole turn as interrupted.
//
//   approve_commands /path/to/zodid ls git
#include <zodid/Zodid.hpp>

#include <exception>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

// Handlers run on library threads, possibly two at once: the lock keeps lines whole.
std::mutex outputLock;

// Anything that lets a shell run a second program after (or inside) the first, so that
// "ls && rm -rf ~" is not taken for "ls".
bool isPlainCommandLine(const std::string& command) {
    return command.find_first_of(";&|`$<>()\\\n\r\"'") == std::string::npos;
}

std::string programOf(const std::string& command) {
    const auto start = command.find_first_not_of(' ');
    if (start == std::string::npos) return {};
    return command.substr(start, command.find(' ', start) - start);
}

// Each action is an object whose "command" is one command line the shell will run; the
// wrapping shell itself is not judged, since it only runs these.
bool everyActionAllowed(const std::vector<zodid::JSONValue>& actions, const std::set<std::string>& allowed) {
    if (actions.empty()) return false;  // nothing says what would run
    for (const zodid::JSONValue& action : actions) {
        const zodid::JSONValue* command = action.find("command");
        const std::string* text = command != nullptr ? command->stringValue() : nullptr;
        if (text == nullptr || !isPlainCommandLine(*text) || !allowed.contains(programOf(*text))) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: approve_commands <path to the zodid executable> [allowed program]...\n";
        return 2;
    }
    zodid::ZodidOptions options;
    // The default trust check needs macOS's code-signing tools, so it cannot run on this
    // platform. Naming the file here means we vouch for it ourselves; the README shows
    // the other way, a verdict callback in `executableTrustAssessment`.
    options.zodidPathOverride = argv[1];
    const zodid::Zodid zodid(options);
    const std::set<std::string> allowed(argv + 2, argv + argc);

    zodid::ThreadOptions threadOptions;
    // The thread keeps its own copy of the handler for its whole life, so the handler
    // owns what it uses instead of pointing at this function's locals.
    threadOptions.commandApprovalHandler = [allowed](const zodid::CommandApprovalRequest& request, std::stop_token) {
        const std::string command = request.command.value_or("");
        const bool accepted = everyActionAllowed(request.commandActions, allowed);
        std::lock_guard lock(outputLock);
        std::cout << (accepted ? "accept: " : "decline: ") << command << '\n';
        // Never a prompt: declining is the safe answer when nobody is there to ask (it
        // becomes "cancel", which ends the turn, when "decline" is not offered).
        return accepted ? zodid::ZodidApprovalDecision::accept : zodid::ZodidApprovalDecision::decline;
    };

    try {
        auto thread = zodid.startThread(threadOptions);
        const zodid::Turn turn = thread->run("List the files here, then remove the build folder.");
        std::lock_guard lock(outputLock);
        std::cout << turn.finalResponse << '\n';
    } catch (const std::exception& error) {
        std::cerr << "the turn failed: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
