// Runs one turn and waits for its whole result, then continues the same conversation
// through a fresh handle, as a program started again later would.
//
//   run_turn /path/to/zodid
#include <zodid/Zodid.hpp>

#include <exception>
#include <iostream>

namespace {

void printTurn(const zodid::Turn& turn) {
    std::cout << turn.finalResponse << '\n';
    // A turn carries no usage when the agent reported none.
    if (turn.usage) {
        std::cout << "usage: " << turn.usage->inputTokens << " input (" << turn.usage->cachedInputTokens
                  << " cached), " << turn.usage->outputTokens << " output tokens\n";
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: run_turn <path to the zodid executable>\n";
        return 2;
    }
    zodid::ZodidOptions options;
    // The default trust check needs macOS's code-signing tools, so it cannot run on this
    // platform. Naming the file here means we vouch for it ourselves; the README shows
    // the other way, a verdict callback in `executableTrustAssessment`.
    options.zodidPathOverride = argv[1];
    // No `apiKey`: the agent uses the login it already has, and no key ends up in this
    // program's arguments or output.
    const zodid::Zodid zodid(options);

    try {
        auto thread = zodid.startThread();
        printTurn(thread->run("Say hello in one word."));

        // The id is all a later run needs to continue this conversation.
        const auto threadID = thread->id();
        if (!threadID) {
            std::cerr << "the agent reported no thread id\n";
            return 1;
        }
        auto resumed = zodid.resumeThread(*threadID);
        printTurn(resumed->run("Now say goodbye in one word."));
    } catch (const std::exception& error) {
        // The library's error texts never carry the prompt or the answer.
        std::cerr << "the turn failed: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
