// The child-process layer beside bare POSIX calls: the time from launching a trivial
// child to its first output line, and the throughput of the output chunk stream and
// line buffer against a bare read loop on the same kind of pipe.
#include "zodid/process/AppServerOutput.hpp"
#include "zodid/process/ChildProcess.hpp"

#include <benchmark/benchmark.h>

#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Two pairs of rows share this harness. The launch rows clock each iteration by hand from before
// the spawn until a whole line is in memory, and reap the child only after the clock has stopped.
// The throughput rows each take a fresh pipe, hand its write end to a writer thread and drain the
// read end until end of file. They then compare what arrived with the fixed total, so a short
// transfer throws instead of passing as a fast one.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

const char* const childProgram = "/bin/echo";
const char* const childLine = "ready";

void LaunchToFirstLine(benchmark::State& state) {
    for (auto _ : state) {
        const auto start = Clock::now();
        auto child = zodid::ChildProcess::launch({childProgram, {childLine}, std::nullopt, true});
        auto chunks = zodid::appServerOutputChunks(child->standardOutput());
        zodid::AppServerJSONLineBuffer lines;
        std::vector<std::string> found;
        while (found.empty()) {
            auto chunk = chunks.next();
            if (!chunk) throw std::runtime_error("no output");
            // A chunk that completes no line leaves this empty, and the loop asks for the next
            // one.
            found = lines.append(*chunk);
        }
        // Taken before waitForExit, so the child's exit and reaping stay out of the reported time.
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        benchmark::DoNotOptimize(found);
        child->waitForExit();
    }
}

void BarePosixSpawnToFirstLine(benchmark::State& state) {
    for (auto _ : state) {
        const auto start = Clock::now();
        int fds[2];
#if defined(__linux__)
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
#else
        if (::pipe(fds) != 0) throw std::runtime_error("pipe");
        ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The duplicate on standard output does not inherit close-on-exec, so it survives the exec
        // while both original descriptors close in the child.
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        char* argv[] = {const_cast<char*>(childProgram), const_cast<char*>(childLine), nullptr};
        pid_t pid = -1;
        if (posix_spawn(&pid, childProgram, &actions, nullptr, argv, environ) != 0) throw std::runtime_error("spawn");
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        std::string text;
        char buffer[4096];
        while (text.find('\n') == std::string::npos) {
            const auto count = ::read(fds[0], buffer, sizeof buffer);
            // The parent has already closed its write end, so a child that exits without a newline
            // yields 0 here instead of a read that blocks forever.
            if (count <= 0) throw std::runtime_error("no output");
            text.append(buffer, static_cast<std::size_t>(count));
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        benchmark::DoNotOptimize(text);
        ::close(fds[0]);
        ::waitpid(pid, nullptr, 0);
    }
}

// 100 MiB of 1 KiB lines, written by a thread into a fresh pipe per iteration.
constexpr std::size_t lineSize = 1024;
// Must stay a multiple of the block payload() builds: 1024 lines of 1024 bytes make 1 MiB, sent
// 100 times. With a remainder the writer would overshoot and both readers' checks would throw.
constexpr std::size_t totalBytes = 100u * 1024 * 1024;

const std::string& payload() {
    static const std::string data = [] {
        std::string line(lineSize - 1, 'x');
        line += '\n';
        std::string block;
        block.reserve(1024 * 1024);
        while (block.size() < 1024 * 1024) block += line;
        return block;
    }();
    return data;
}

// The write end moves into the thread's callable and closes when that ends, which gives the reader
// its end of file. A failed write returns early and shows up as a short count at the reader.
std::jthread startWriter(zodid::support::FileDescriptor writeEnd) {
    return std::jthread([fd = std::move(writeEnd)] {
        const auto& block = payload();
        for (std::size_t sent = 0; sent < totalBytes; sent += block.size()) {
            std::string_view rest = block;
            while (!rest.empty()) {
                const auto count = ::write(fd.get(), rest.data(), rest.size());
                if (count <= 0) return;
                // A pipe may accept only part of the block, so the loop goes on from the first
                // unsent byte.
                rest.remove_prefix(static_cast<std::size_t>(count));
            }
        }
    });
}

void ChunkStreamAndLineBuffer(benchmark::State& state) {
    for (auto _ : state) {
        auto pipe = zodid::support::Pipe::make();
        auto readEnd = std::make_shared<const zodid::support::FileDescriptor>(std::move(pipe.readEnd));
        auto writer = startWriter(std::move(pipe.writeEnd));
        auto chunks = zodid::appServerOutputChunks(readEnd);
        // Drops this function's own reference, leaving the read end to the stream.
        readEnd.reset();
        zodid::AppServerJSONLineBuffer buffer;
        std::size_t lines = 0;
        for (const auto& chunk : chunks) lines += buffer.append(chunk).size();
        // 104857600 / 1024 = 102400 lines expected.
        if (lines != totalBytes / lineSize) throw std::runtime_error("lost lines");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * totalBytes));
}

void BareReadLoop(benchmark::State& state) {
    std::vector<char> buffer(64 * 1024);
    for (auto _ : state) {
        auto pipe = zodid::support::Pipe::make();
        auto writer = startWriter(std::move(pipe.writeEnd));
        std::size_t received = 0;
        for (;;) {
            const auto count = ::read(pipe.readEnd.get(), buffer.data(), buffer.size());
            // An error ends the loop just as end of file does; the total below tells them apart.
            if (count <= 0) break;
            received += static_cast<std::size_t>(count);
        }
        if (received != totalBytes) throw std::runtime_error("lost bytes");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * totalBytes));
}

}  // namespace

// Manual time makes the library use the values given to SetIterationTime.
BENCHMARK(LaunchToFirstLine)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BarePosixSpawnToFirstLine)->UseManualTime()->Unit(benchmark::kMicrosecond);
// Wall time, because the writer works on a thread of its own.
BENCHMARK(ChunkStreamAndLineBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BareReadLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
