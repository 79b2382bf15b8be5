// Lists the models the agent offers and the conversations it has stored, newest first.
//
//   list_models_and_threads /path/to/zodid
#include <zodid/Zodid.hpp>
#include <zodid/ZodidControlSession.hpp>
#include <zodid/management/ModelCatalog.hpp>

#include <exception>
#include <iostream>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: list_models_and_threads <path to the zodid executable>\n";
        return 2;
    }
    zodid::ZodidOptions options;
    // The default trust check needs macOS's code-signing tools, so it cannot run on this
    // platform. Naming the file here means we vouch for it ourselves; the README shows
    // the other way, a verdict callback in `executableTrustAssessment`.
    options.zodidPathOverride = argv[1];
    const zodid::Zodid zodid(options);

    try {
        // A control session keeps one child for all its calls, and its listing follows
        // every page for us. Hidden models are for the agent's own use.
        auto session = zodid.makeControlSession();
        for (const zodid::ZodidModelDescriptor& model : session->listAllModels(false)) {
            std::cout << "model " << model.id << ": " << model.displayName << '\n';
        }
        session->close();  // ends its child now rather than when the session goes

        // A one-shot call runs on a child of its own. One page is enough for a screen.
        zodid::ListThreadsArguments arguments;
        arguments.limit = 20;
        arguments.sortKey = zodid::ThreadSortKey::recencyAt;
        const zodid::ThreadListResponse page = zodid.listThreads(arguments);
        for (const zodid::ZodidThreadRecord& thread : page.data) {
            // Unnamed threads are shown by the start of their first message.
            std::cout << "thread " << thread.id << ": " << thread.name.value_or(thread.preview) << '\n';
        }
        if (page.nextCursor) std::cout << "(more threads: ask again with the cursor " << *page.nextCursor << ")\n";
    } catch (const std::exception& error) {
        std::cerr << "listing failed: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
