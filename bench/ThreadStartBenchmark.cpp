// What keeping the library's code loaded costs a thread start and an entry point, with 300
// shared objects loaded, in whatever build this is (the library in the program, or shared).
// Each iteration first loads one more object (untimed), so that the loader has something
// new to show; the steady rows load nothing. A thread start only asks the library's keeper
// thread to look; an entry point looks on the calling thread. After each iteration the
// keeper is given time to finish its look (untimed), so that it never overlaps the next.
// The floor: a bare std::thread started and joined. A fixed count of iterations: the pauses
// would otherwise make a row run for minutes.
#include "zodid/support/LibraryMapping.hpp"
#include "zodid/support/ThreadStart.hpp"

#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int loadedObjects = 300;
// Copies beyond the loaded ones, opened and closed in turn: each open is a load.
constexpr int spareObjects = 16;

// Copies of a small module of the tests', each a distinct object to the loader.
class LoadedObjects {
public:
    LoadedObjects() {
        const fs::path module = fs::path(ZODID_BINARY_DIR) / "tests" / "unrelated_module.so";
        if (!fs::exists(module)) throw std::runtime_error("build the tests first: " + module.string());
        folder_ = fs::temp_directory_path() / ("thread-start-bench-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
        for (int index = 0; index < loadedObjects + spareObjects; ++index) {
            const fs::path copy = folder_ / ("module" + std::to_string(index) + ".so");
            fs::copy_file(module, copy, fs::copy_options::overwrite_existing);
            if (index < loadedObjects) {
                if (::dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL) == nullptr) throw std::runtime_error(::dlerror());
            } else {
                spares_.push_back(copy.string());
            }
        }
    }
    ~LoadedObjects() { fs::remove_all(folder_); }

    // Opens and closes a spare: the loader's count of loads goes up.
    void loadOneMore() {
        const std::string& path = spares_[next_++ % spares_.size()];
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) throw std::runtime_error(::dlerror());
        ::dlclose(handle);
    }

private:
    fs::path folder_;
    std::vector<std::string> spares_;
    std::size_t next_ = 0;
};

LoadedObjects& objects() {
    static LoadedObjects made;
    return made;
}

// Time for the keeper to finish a look (a few hundred microseconds at most).
void letTheKeeperLook() { std::this_thread::sleep_for(std::chrono::milliseconds(3)); }

template <class Step>
void timed(benchmark::State& state, bool afterALoad, Step step) {
    LoadedObjects& loaded = objects();
    zodid::support::keepLibraryMapped();  // the first look, with its one-time pins
    letTheKeeperLook();
    for (auto _ : state) {
        state.PauseTiming();
        if (afterALoad) loaded.loadOneMore();
        state.ResumeTiming();
        step();
        state.PauseTiming();
        letTheKeeperLook();
        state.ResumeTiming();
    }
}

void BareThreadStart(benchmark::State& state) {
    timed(state, state.range(0) != 0, [] { std::thread([] {}).join(); });
}

void LibraryThreadStart(benchmark::State& state) {
    timed(state, state.range(0) != 0, [] { zodid::support::startThread([] {}).join(); });
}

void EntryPointLook(benchmark::State& state) {
    timed(state, state.range(0) != 0, [] { zodid::support::keepLibraryMapped(); });
}

}  // namespace

BENCHMARK(BareThreadStart)->ArgName("afterALoad")->Arg(1)->Arg(0)->Iterations(300)->Unit(benchmark::kMicrosecond);
BENCHMARK(LibraryThreadStart)->ArgName("afterALoad")->Arg(1)->Arg(0)->Iterations(300)->Unit(benchmark::kMicrosecond);
BENCHMARK(EntryPointLook)->ArgName("afterALoad")->Arg(1)->Arg(0)->Iterations(300)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
