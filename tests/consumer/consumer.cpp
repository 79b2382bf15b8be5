// Makes a Zodid and a control session from the installed headers and library, and
// lists the models of the agent named by its argument. Given a prompt as well, it runs
// one turn on a new thread instead, so every facade is used from the installed package.
#include <zodid/Thread.hpp>
#include <zodid/Zodid.hpp>
#include <zodid/ZodidControlSession.hpp>
#include <zodid/management/ModelCatalog.hpp>

#include <exception>
#include <iostream>

namespace {

int runOneTurn(const zodid::Zodid& zodid, const std::string& prompt) {
    const std::shared_ptr<zodid::Thread> thread = zodid.startThread();
    std::cout << "response: " << thread->run(prompt).finalResponse << '\n';
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::cerr << "usage: zodid_consumer <path to the agent executable> [prompt]\n";
        return 2;
    }
    zodid::ZodidOptions options;
    options.zodidPathOverride = argv[1];  // the caller vouches for the file it names
    const zodid::Zodid zodid(options);
    try {
        if (argc == 3) return runOneTurn(zodid, argv[2]);
        const auto session = zodid.makeControlSession();
        std::cout << "models:";
        for (const auto& model : session->listAllModels(false)) std::cout << ' ' << model.id;
        std::cout << '\n';
    } catch (const std::exception& error) {
        std::cerr << "listing failed: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
