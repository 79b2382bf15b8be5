// Runs two turns of one conversation on the same thread handle and prints their events
// as they arrive: the answer while it is being written, every completed item once, and
// the end of each turn. Ctrl-C stops the running turn instead of ending the program.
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
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

namespace {

using Kind = zodid::ThreadEvent::Kind;
using ItemKind = zodid::ThreadItem::Kind;

enum class TurnEnd { completed, failed, stopped };

// Streams one turn to standard output. A stop request interrupts the turn: the events it
// sends meanwhile still arrive, and then iterating throws ZodidProcessError (aborted)
// instead of ending with a turn event.
TurnEnd streamTurn(zodid::Thread& thread, const std::string& prompt, std::stop_token stop) {
    zodid::AbortController abort;
    zodid::TurnOptions turnOptions;
    turnOptions.signal = abort.signal();
    const std::stop_callback interruptOnStop(stop, [&abort] { abort.abort(); });
    zodid::StreamedTurn turn = thread.runStreamed(prompt, turnOptions, stop);

    // Each update carries the message's whole text so far, a view shared with the
    // item rather than a copy: print only what is new.
    std::map<std::string, std::size_t> printed;
    bool lineOpen = false;
    const auto printNewText = [&](const zodid::ThreadItem& item) {
        const auto* message = item.get_if<ItemKind::agentMessage>();
        if (message == nullptr) return;
        const std::string_view text = message->text;
        std::size_t& count = printed[message->id];
        if (text.size() > count) {
            std::cout << text.substr(count) << std::flush;
            lineOpen = true;
        }
        count = text.size();
    };
    const auto endLine = [&] {
        if (lineOpen) std::cout << '\n';
        lineOpen = false;
    };
    // At its end the turn completes every item again, also those already completed.
    std::set<std::string> completed;
    bool failed = false;
    try {
        // Iterating waits for each event; a broken stream throws from here.
        for (const zodid::ThreadEvent& event : turn.events) {
            if (const auto* update = event.get_if<Kind::itemUpdated>()) {
                printNewText(update->item);
            } else if (const auto* done = event.get_if<Kind::itemCompleted>()) {
                const zodid::ThreadItem& item = done->item;
                // Each item once; the user's own message is the prompt above.
                if (!completed.insert(item.id()).second || item.kind() == ItemKind::userMessage) continue;
                if (item.kind() == ItemKind::agentMessage) {
                    printNewText(item);  // a server may send the text only here
                    std::cout << '\n';
                    lineOpen = false;
                } else {
                    endLine();
                    std::cout << "[" << event.type() << " " << item.id() << "]\n";
                }
            } else if (const auto* finished = event.get_if<Kind::turnCompleted>()) {
                endLine();
                // The usage of the turn's last model request, not the whole turn's.
                std::cout << "[turn completed; last request: " << finished->usage.inputTokens << " input, "
                          << finished->usage.outputTokens << " output tokens]\n";
            } else if (const auto* turnFailed = event.get_if<Kind::turnFailed>()) {
                endLine();
                std::cerr << "the turn failed: " << turnFailed->error.message << '\n';
                return TurnEnd::failed;
            } else if (const auto* error = event.get_if<Kind::error>(); error != nullptr && !error->willRetry) {
                // Such an error does not end the turn: stop it here, as Thread::run does.
                endLine();
                std::cerr << "error: " << error->message << '\n';
                failed = true;
                abort.abort();
            }
        }
    } catch (const zodid::ZodidProcessError& error) {
        if (error.kind() != zodid::ZodidProcessError::Kind::aborted) throw;
        endLine();
        return failed ? TurnEnd::failed : TurnEnd::stopped;
    }
    return failed ? TurnEnd::failed : TurnEnd::completed;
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
            const TurnEnd end = streamTurn(*thread, prompt, stopTurns.get_token());
            if (end == TurnEnd::failed) return 1;
            if (end == TurnEnd::stopped || stopTurns.stop_requested()) {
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
