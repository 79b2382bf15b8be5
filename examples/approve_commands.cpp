// Runs a turn unattended, answering the agent's requests to run commands from an
// allow-list of programs given on the command line: a command is accepted only when it
// is a plain command line whose program is on the list, and declined otherwise.
//
//   approve_commands /path/to/zodid ls git
#include <zodid/Zodid.hpp>

#include <exception>
#include <iostream>
#include <mutex>
#include <set>
#include <string>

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
        const bool accepted = isPlainCommandLine(command) && allowed.contains(programOf(command));
        std::lock_guard lock(outputLock);
        std::cout << (accepted ? "accept: " : "decline: ") << command << '\n';
        // Never a prompt: declining is the safe answer when nobody is there to ask.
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
