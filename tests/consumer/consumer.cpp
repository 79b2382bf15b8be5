// Makes a Zodid and a control session from the installed headers and library, and
// lists the models of the agent named by its argument.
#include <zodid/Zodid.hpp>
#include <zodid/ZodidControlSession.hpp>

#include <exception>
#include <iostream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: zodid_consumer <path to the agent executable>\n";
        return 2;
    }
    zodid::ZodidOptions options;
    options.zodidPathOverride = argv[1];  // the caller vouches for the file it names
    const zodid::Zodid zodid(options);
    try {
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
