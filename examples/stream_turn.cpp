// Runs a turn and prints its events as they arrive: the answer while it is being
// written, every completed item, and the end of the turn. Then continues the same
// conversation through a fresh handle, as a program started again later would.
//
//   stream_turn /path/to/zodid
#include <zodid/Zodid.hpp>

#include <exception>
#include <iostream>
#include <map>
#include <string>

namespace {

using Kind = zodid::ThreadEvent::Kind;

// Streams one turn to standard output; false when the turn failed.
bool streamTurn(zodid::Thread& thread, const std::string& prompt) {
    zodid::StreamedTurn turn = thread.runStreamed(prompt);
    // Each update carries the message's whole text so far: print only what is new.
    std::map<std::string, std::size_t> printed;
    const auto printNewText = [&](const zodid::ThreadItem& item) {
        if (const auto text = item.agentMessageText()) {
            std::size_t& count = printed[item.id()];
            if (text->size() > count) std::cout << text->substr(count) << std::flush;
            count = text->size();
        }
    };
    // Iterating waits for each event; a broken stream throws from here.
    for (const zodid::ThreadEvent& event : turn.events) {
        if (const auto* update = event.get_if<Kind::itemUpdated>()) {
            printNewText(update->item);
        } else if (const auto* completed = event.get_if<Kind::itemCompleted>()) {
            if (completed->item.agentMessageText()) {
                printNewText(completed->item);  // a server may send the text only here
                std::cout << '\n';
            } else {
                std::cout << "[" << event.type() << " " << completed->item.id() << "]\n";
            }
        } else if (const auto* done = event.get_if<Kind::turnCompleted>()) {
            std::cout << "[turn completed: " << done->usage.inputTokens << " input, " << done->usage.outputTokens
                      << " output tokens]\n";
        } else if (const auto* failed = event.get_if<Kind::turnFailed>()) {
            std::cerr << "the turn failed: " << failed->error.message << '\n';
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: stream_turn <path to the zodid executable>\n";
        return 2;
    }
    zodid::ZodidOptions options;
    // The default trust check needs macOS's code-signing tools, so it cannot run on this
    // platform. Naming the file here means we vouch for it ourselves; the README shows
    // the other way, a verdict callback in `executableTrustAssessment`.
    options.zodidPathOverride = argv[1];
    const zodid::Zodid zodid(options);

    try {
        auto thread = zodid.startThread();
        if (!streamTurn(*thread, "Say hello in one word.")) return 1;
        const auto threadID = thread->id();
        if (!threadID) {
            std::cerr << "the agent reported no thread id\n";
            return 1;
        }
        auto resumed = zodid.resumeThread(*threadID);
        if (!streamTurn(*resumed, "Now say goodbye in one word.")) return 1;
    } catch (const std::exception& error) {
        std::cerr << "the stream failed: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
