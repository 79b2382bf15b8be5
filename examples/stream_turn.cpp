// Runs two turns of one conversation on the same thread handle and prints their events
// as they arrive: the answer while it is being written, every completed item, and the
// end of each turn. Ctrl-C stops the running turn instead of ending the program.
//
//   stream_turn /path/to/zodid              starts a conversation
//   stream_turn /path/to/zodid THREAD_ID    continues the one a previous run printed
//
// As in run_turn: the app-server lets one child at a time write to a thread, so a run
// keeps its one handle and a later run resumes by id.
#include <zodid/Zodid.hpp>

#include <signal.h>

#include <exception>
#include <iostream>
#include <map>
#include <stop_token>
#include <string>
#include <thread>

namespace {

using Kind = zodid::ThreadEvent::Kind;

// Streams one turn to standard output; false when the turn failed. A stop request
// interrupts the turn, whose last events still arrive.
bool streamTurn(zodid::Thread& thread, const std::string& prompt, std::stop_token stop) {
    zodid::AbortController abort;
    zodid::TurnOptions turnOptions;
    turnOptions.signal = abort.signal();
    const std::stop_callback interruptOnStop(stop, [&abort] { abort.abort(); });
    zodid::StreamedTurn turn = thread.runStreamed(prompt, turnOptions, stop);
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
        std::cerr << "usage: stream_turn <path to the zodid executable> [thread id]\n";
        return 2;
    }
    // SIGINT is blocked before any thread starts, so every thread inherits the mask and
    // only the waiting thread below receives it, as a stop request.
    sigset_t interruptSignal;
    sigemptyset(&interruptSignal);
    sigaddset(&interruptSignal, SIGINT);
    pthread_sigmask(SIG_BLOCK, &interruptSignal, nullptr);
    std::stop_source stopTurns;
    std::thread([interruptSignal, stopTurns]() mutable {
        int received = 0;
        if (sigwait(&interruptSignal, &received) == 0) stopTurns.request_stop();
    }).detach();

    zodid::ZodidOptions options;
    // The default trust check needs macOS's code-signing tools, so it cannot run on this
    // platform. Naming the file here means we vouch for it ourselves; the README shows
    // the other way, a verdict callback in `executableTrustAssessment`.
    options.zodidPathOverride = argv[1];
    const zodid::Zodid zodid(options);

    try {
        const bool resuming = argc > 2;
        auto thread = resuming ? zodid.resumeThread(argv[2]) : zodid.startThread();
        for (const char* prompt : {resuming ? "Say hello again in one word." : "Say hello in one word.",
                                   "Now say goodbye in one word."}) {
            if (!streamTurn(*thread, prompt, stopTurns.get_token())) return 1;
            if (stopTurns.stop_requested()) {
                std::cerr << "stopped\n";
                return 130;
            }
        }
        if (const auto threadID = thread->id()) {
            std::cout << "continue with: stream_turn " << argv[1] << ' ' << *threadID << '\n';
        }
    } catch (const std::exception& error) {
        if (stopTurns.stop_requested()) {  // stopped while the turn was being started
            std::cerr << "stopped\n";
            return 130;
        }
        std::cerr << "the stream failed: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
