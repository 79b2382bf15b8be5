// Runs two turns of one conversation, waiting for each whole result, and prints the
// thread's id so that a later run can continue the conversation.
//
//   run_turn /path/to/zodid              starts a conversation
//   run_turn /path/to/zodid THREAD_ID    continues the one a previous run printed
//
// The app-server lets one child at a time write to a thread, and releasing a handle ends
// its child in the background, without waiting: a second handle made at once for the
// same thread could be refused ("already has an active writer"). So within a run keep
// using the one handle, and resume by id only in a later run.
#include <zodid/Zodid.hpp>

#include <exception>
#include <iostream>

namespace {

void printTurn(const zodid::Turn& turn) {
    std::cout << turn.finalResponse << '\n';
    // A turn carries no usage when the agent reported none; what it carries is the turn's
    // last model request's, not the turn's sum.
    if (turn.usage) {
        std::cout << "last request: " << turn.usage->inputTokens << " input (" << turn.usage->cachedInputTokens
                  << " cached), " << turn.usage->outputTokens << " output tokens\n";
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: run_turn <path to the zodid executable> [thread id]\n";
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
        const bool resuming = argc > 2;
        auto thread = resuming ? zodid.resumeThread(argv[2]) : zodid.startThread();
        printTurn(thread->run(resuming ? "Say hello again in one word." : "Say hello in one word."));
        // The same handle, on the same child, for the rest of this run.
        printTurn(thread->run("Now say goodbye in one word."));

        // The id is all a later run needs to continue this conversation.
        const auto threadID = thread->id();
        if (!threadID) {
            std::cerr << "the agent reported no thread id\n";
            return 1;
        }
        std::cout << "continue with: run_turn " << argv[1] << ' ' << *threadID << '\n';
    } catch (const std::exception& error) {
        // The library's error texts never carry the prompt or the answer.
        std::cerr << "the turn failed: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
