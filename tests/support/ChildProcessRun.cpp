#include "support/ChildProcessRun.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace zodid::testing {

namespace {

[[noreturn]] void failSystem(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int ends[2];
        if (::pipe(ends) != 0) failSystem("pipe");
        read = ends[0];
        write = ends[1];
        ::fcntl(read, F_SETFD, FD_CLOEXEC);
        ::fcntl(write, F_SETFD, FD_CLOEXEC);
    }
};

void closeDescriptor(int& descriptor) {
    if (descriptor >= 0) ::close(descriptor);
    descriptor = -1;
}

}  // namespace

ChildProcessResult runChildProcess(const std::filesystem::path& executable, const std::vector<std::string>& environment,
                                   std::string_view input, std::chrono::milliseconds limit) {
    // A child that ends before reading all its input must not kill the suite.
    std::signal(SIGPIPE, SIG_IGN);

    std::vector<std::string> entries = environment;
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) entries.push_back(std::string(name) + "=" + value);
    }
    std::vector<char*> environmentPointers;
    for (auto& entry : entries) environmentPointers.push_back(entry.data());
    environmentPointers.push_back(nullptr);
    std::string program = executable.string();
    char* arguments[] = {program.data(), nullptr};

    Pipe in, out, err;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.read, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);
    // The child starts with every signal at its default and none blocked, whatever this
    // process ignores (SIGPIPE, below) or blocks.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, program.c_str(), &actions, &attributes, arguments, environmentPointers.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    closeDescriptor(in.read);
    closeDescriptor(out.write);
    closeDescriptor(err.write);
    if (spawned != 0) {
        errno = spawned;
        failSystem("posix_spawn " + program);
    }
    ::fcntl(in.write, F_SETFL, O_NONBLOCK);
    if (input.empty()) closeDescriptor(in.write);

    ChildProcessResult result;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[1 << 16];
    while (out.read >= 0 || err.read >= 0) {
        pollfd waits[3] = {{in.write, POLLOUT, 0}, {out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(child, SIGKILL);
            result.timedOut = true;
            break;
        }
        const int ready = ::poll(waits, 3, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) failSystem("poll");
        if (ready <= 0) continue;
        if (waits[0].revents != 0) {
            const ssize_t written = ::write(in.write, input.data(), input.size());
            if (written > 0) input.remove_prefix(static_cast<std::size_t>(written));
            if (input.empty() || (written < 0 && errno != EAGAIN && errno != EINTR)) closeDescriptor(in.write);
        }
        for (auto [wait, target] : {std::pair{&waits[1], &result.standardOutput}, std::pair{&waits[2], &result.standardError}}) {
            if (wait->revents == 0) continue;
            const ssize_t count = ::read(wait->fd, buffer, sizeof buffer);
            if (count > 0) {
                target->append(buffer, static_cast<std::size_t>(count));
            } else if (count == 0 || errno != EINTR) {
                closeDescriptor(wait == &waits[1] ? out.read : err.read);
            }
        }
    }
    closeDescriptor(in.write);
    closeDescriptor(out.read);
    closeDescriptor(err.read);

    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

}  // namespace zodid::testing
