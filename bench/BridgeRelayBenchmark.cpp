// Relay throughput of the built PellmarkBrowserMCP against a local socket peer, beside
// the floor: a minimal relay with the same hops (a line on standard input, a framed
// request on the socket, a framed answer, a line on standard output) that only copies
// bytes. The floor is this program itself, started with --floor-relay.
//
// Given two or more cores, the relays run apart from their two sides, as they would between
// an agent and the application: this program's threads on the first core, the relays on
// the others. Left to the scheduler, whether a relay shared a core with its sides was
// decided once per run, and it moved the floor's time alone by a factor of two.
#include "pellmark_browser_mcp/DescriptorIO.hpp"

#include <benchmark/benchmark.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sched.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::string selfPath;

// The cores of the relays, apart from this program's threads, when there are two or more.
bool relaysApart = false;
cpu_set_t relayCores;

// Keeps this program's threads (this one, and those it starts) on the first allowed core,
// and leaves the others to the relays.
void placeRelaysApart() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 2) return;
    cpu_set_t sides;
    CPU_ZERO(&sides);
    relayCores = allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &sides);
            CPU_CLR(cpu, &relayCores);
            break;
        }
    }
    relaysApart = ::sched_setaffinity(0, sizeof sides, &sides) == 0;
}

[[noreturn]] void failSystem(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

bool readFully(int descriptor, char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t count = ::read(descriptor, data, size);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        data += count;
        size -= static_cast<std::size_t>(count);
    }
    return true;
}

bool writeFully(int descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t count = ::write(descriptor, bytes.data(), bytes.size());
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
}

std::string header(std::uint32_t length) {
    return {static_cast<char>(length & 0xFF), static_cast<char>((length >> 8) & 0xFF),
            static_cast<char>((length >> 16) & 0xFF), static_cast<char>((length >> 24) & 0xFF)};
}

std::uint32_t headerValue(const char* bytes) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= std::uint32_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
    return value;
}

// The floor: no JSON work at all, the same system calls as the bridge.
int floorRelay() {
    const char* path = std::getenv("VELQUIST_BROWSER_SOCKET");
    if (path == nullptr) return 1;
    const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return 1;
    std::string input;
    std::size_t scanned = 0;
    std::string frame;
    std::string answer;
    char block[1 << 16];
    bool outputGrown = false;
    for (;;) {
        const auto end = input.find('\n', scanned);
        if (end == std::string::npos) {
            scanned = input.size();
            const ssize_t count = ::read(STDIN_FILENO, block, sizeof block);
            if (count <= 0) return 0;
            input.append(block, static_cast<std::size_t>(count));
            continue;
        }
        frame = header(static_cast<std::uint32_t>(end));
        frame.append(input, 0, end);
        input.erase(0, end + 1);
        scanned = 0;
        if (::send(socket, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) return 1;
        char answerHeader[4];
        if (!readFully(socket, answerHeader, 4)) return 1;
        answer.resize(headerValue(answerHeader));
        if (!readFully(socket, answer.data(), answer.size())) return 1;
        // As the bridge does once a long line comes.
        if (!outputGrown && answer.size() + 1 > pellmark::defaultPipeBytes) {
            pellmark::growPipeToHold(STDOUT_FILENO, pellmark::largePipeBytes);
            outputGrown = true;
        }
        writeFully(STDOUT_FILENO, answer);
        writeFully(STDOUT_FILENO, "\n");
    }
}

// The application's side: answers each request with {"jsonrpc","id","result"}, echoing
// the first "id" number of the request and sending `result` verbatim.
void servePeer(int connection, const std::string& result) {
    std::string request;
    for (;;) {
        char requestHeader[4];
        if (!readFully(connection, requestHeader, 4)) return;
        request.resize(headerValue(requestHeader));
        if (!readFully(connection, request.data(), request.size())) return;
        const auto idAt = request.find("\"id\":");
        std::size_t digits = idAt + 5;
        while (digits < request.size() && request[digits] >= '0' && request[digits] <= '9') ++digits;
        const std::string prefix = "{\"jsonrpc\":\"2.0\",\"id\":" + request.substr(idAt + 5, digits - idAt - 5) + ",\"result\":";
        const std::string length = header(static_cast<std::uint32_t>(prefix.size() + result.size() + 1));
        iovec parts[4] = {{const_cast<char*>(length.data()), 4}, {const_cast<char*>(prefix.data()), prefix.size()},
                          {const_cast<char*>(result.data()), result.size()}, {const_cast<char*>("}"), 1}};
        std::size_t left = 4 + prefix.size() + result.size() + 1;
        iovec* next = parts;
        int count = 4;
        while (left > 0) {
            ssize_t sent = ::writev(connection, next, count);
            if (sent < 0 && errno == EINTR) continue;
            if (sent <= 0) return;
            left -= static_cast<std::size_t>(sent);
            while (count > 0 && static_cast<std::size_t>(sent) >= next->iov_len) {
                sent -= static_cast<ssize_t>(next->iov_len);
                ++next;
                --count;
            }
            if (count > 0) {
                next->iov_base = static_cast<char*>(next->iov_base) + sent;
                next->iov_len -= static_cast<std::size_t>(sent);
            }
        }
    }
}

// One relay process with its peer: lines go in with send(), answers come back with receive().
class RelayRig {
public:
    RelayRig(const std::string& program, bool floor, std::string result) {
        char folder[] = "/tmp/brb-XXXXXX";
        if (::mkdtemp(folder) == nullptr) failSystem("mkdtemp");
        folder_ = folder;
        path_ = folder_ + "/s";
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) failSystem("bind");
        if (::listen(listener, 1) != 0) failSystem("listen");

        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) failSystem("pipe");
        std::string socketVariable = "VELQUIST_BROWSER_SOCKET=" + path_;
        std::string workspaceVariable = "VELQUIST_WORKSPACE_PATH=/Users/bench/workspace";
        std::string tokenVariable = "VELQUIST_BROWSER_TOKEN=bench-token";
        char* environment[] = {socketVariable.data(), workspaceVariable.data(), tokenVariable.data(), nullptr};
        std::string programCopy = program;
        std::string flag = "--floor-relay";
        char* arguments[] = {programCopy.data(), floor ? flag.data() : nullptr, nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        for (int descriptor : {in[0], in[1], out[0], out[1], listener}) posix_spawn_file_actions_addclose(&actions, descriptor);
        if (const int error = ::posix_spawn(&child_, program.c_str(), &actions, nullptr, arguments, environment)) {
            errno = error;
            failSystem("posix_spawn " + program);
        }
        posix_spawn_file_actions_destroy(&actions);
        // Before its first request: the relay has only its first thread, and later ones inherit.
        if (relaysApart) (void)::sched_setaffinity(child_, sizeof relayCores, &relayCores);
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        output_ = out[0];
        const int connection = ::accept(listener, nullptr, nullptr);
        ::close(listener);
        if (connection < 0) failSystem("accept");
        peer_ = std::thread([connection, result = std::move(result)] {
            servePeer(connection, result);
            ::close(connection);
        });
    }

    ~RelayRig() {
        ::close(input_);
        int status = 0;
        ::waitpid(child_, &status, 0);
        peer_.join();
        ::close(output_);
        ::unlink(path_.c_str());
        ::rmdir(folder_.c_str());
    }

    // Sends one line and returns the size of the answer line.
    std::size_t roundTrip(std::string_view line) {
        if (!writeFully(input_, line)) throw std::runtime_error("the relay stopped reading");
        std::size_t total = 0;
        for (;;) {
            const ssize_t count = ::read(output_, buffer_.data(), buffer_.size());
            if (count <= 0) throw std::runtime_error("the relay ended");
            total += static_cast<std::size_t>(count);
            if (buffer_[static_cast<std::size_t>(count) - 1] == '\n') return total;
        }
    }

private:
    std::string folder_;
    std::string path_;
    pid_t child_ = 0;
    int input_ = -1;
    int output_ = -1;
    std::thread peer_;
    std::vector<char> buffer_ = std::vector<char>(1 << 20);
};

// About 500 bytes each way, shaped like an MCP tools/call and its reply.
std::string smallRequestLine() {
    return R"({"jsonrpc":"2.0","id":17,"method":"tools/call","params":{"name":"browser_navigate","arguments":{"url":"https://example.com/products/list?category=tools&page=3&sort=price","waitUntil":"load","timeoutMs":30000,"viewport":{"width":1280,"height":800},"headers":{"Accept-Language":"en-US","X-Trace":"0f3c9a7e-51b2-4d1e-9d3a-7b2f8c6e4a10"},"note":"Open the product list, then report the visible headings and the first three prices so the agent can compare them."}},"_meta":{"progressToken":"p-17"}})"
           "\n";
}

std::string smallResult() {
    return R"({"jsonrpc":"2.0","id":17,"result":{"content":[{"type":"text","text":"Navigated to https://example.com/products/list?category=tools&page=3&sort=price\nTitle: Tools - page 3\nHeadings: Hand tools, Power tools, Accessories\nPrices: $12.50, $18.00, $24.99\nThe page finished loading in 412 ms with no console errors."}],"isError":false,"structuredContent":{"status":200,"loadMs":412}}})";
}

// A 16 MiB reply: text made of 80-character lines with escaped line breaks.
std::string largeResult() {
    std::string text;
    const std::string row = std::string(78, 'a') + "\\n";
    while (text.size() < (16u << 20)) text += row;
    return R"({"jsonrpc":"2.0","id":5,"result":{"content":[{"type":"text","text":")" + text + R"("}]}})";
}

// About 3.5 MB of small numbers (integers, decimals, negatives, exponents): the bridge
// reads and writes every one of them anew.
std::string manyNumbersResult() {
    std::string numbers;
    for (int i = 0; numbers.size() < 3'500'000; ++i) {
        if (i != 0) numbers += ',';
        switch (i % 4) {
            case 0: numbers += std::to_string(i); break;
            case 1: numbers += std::to_string(i % 1000) + "." + std::to_string(1 + i % 97); break;
            case 2: numbers += "-" + std::to_string(i % 50000); break;
            case 3: numbers += std::to_string(1 + i % 9) + "e-" + std::to_string(7 + i % 9); break;
        }
    }
    return R"({"content":[{"type":"text","text":"samples"}],"structuredContent":{"samples":[)" + numbers + "]}}";
}

// About 3.5 MB of an object with many small members: short keys with short strings,
// numbers and flags.
std::string manyKeysResult() {
    std::string members;
    for (int i = 0; members.size() < 3'500'000; ++i) {
        if (i != 0) members += ',';
        members += "\"node" + std::to_string(i) + "\":";
        switch (i % 3) {
            case 0: members += "\"label " + std::to_string(i) + "\""; break;
            case 1: members += std::to_string(i * 7); break;
            case 2: members += (i % 2 == 0) ? "true" : "false"; break;
        }
    }
    return R"({"content":[{"type":"text","text":"tree"}],"structuredContent":{)" + members + "}}";
}

std::string bridgePath() { return std::string(ZODID_BINARY_DIR) + "/PellmarkBrowserMCP"; }

void smallMessages(benchmark::State& state, bool floor) {
    RelayRig rig(floor ? selfPath : bridgePath(), floor, smallResult());
    const std::string line = smallRequestLine();
    for (auto _ : state) benchmark::DoNotOptimize(rig.roundTrip(line));
    state.SetItemsProcessed(state.iterations());
    // Wall time per round trip (shown in seconds with an SI prefix, e.g. 30us).
    state.counters["round_trip"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void largeAnswer(benchmark::State& state, bool floor, const std::string& result) {
    RelayRig rig(floor ? selfPath : bridgePath(), floor, result);
    const std::string line = smallRequestLine();
    // Untimed: the first answer pays for the relay's buffers and their first page faults,
    // which on a virtual machine cost more than the relay itself.
    benchmark::DoNotOptimize(rig.roundTrip(line));
    for (auto _ : state) benchmark::DoNotOptimize(rig.roundTrip(line));
    // Counted on the answer for both relays (the floor writes it whole, the bridge its result).
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * result.size()));
}

// The bridge and the floor in turn, one round trip each per iteration, in either order by
// turns: a change of the machine's load over a run then weighs on both alike. The time is the bridge's; the
// counter floor_share is the floor's time over the bridge's.
void pairedWithFloor(benchmark::State& state, const std::string& result) {
    RelayRig bridge(bridgePath(), false, result);
    RelayRig floor(selfPath, true, result);
    const std::string line = smallRequestLine();
    benchmark::DoNotOptimize(bridge.roundTrip(line));
    benchmark::DoNotOptimize(floor.roundTrip(line));
    double bridgeSeconds = 0;
    double floorSeconds = 0;
    const auto timed = [&line](RelayRig& rig) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(rig.roundTrip(line));
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    // Each goes first every other time: a round trip is slower right after another
    // (the kernel still frees the first one's buffers).
    bool bridgeFirst = true;
    for (auto _ : state) {
        double bridgeTime = 0;
        if (bridgeFirst) {
            bridgeTime = timed(bridge);
            floorSeconds += timed(floor);
        } else {
            floorSeconds += timed(floor);
            bridgeTime = timed(bridge);
        }
        bridgeFirst = !bridgeFirst;
        bridgeSeconds += bridgeTime;
        state.SetIterationTime(bridgeTime);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * result.size()));
    state.counters["floor_share"] = floorSeconds / bridgeSeconds;
}

void BM_SmallMessages_Bridge(benchmark::State& state) { smallMessages(state, false); }
void BM_SmallMessages_Floor(benchmark::State& state) { smallMessages(state, true); }
// Each answer made once per process: the rows run several times.
const std::string& cached(std::string (*make)()) {
    static std::map<std::string (*)(), std::string> made;
    auto [at, inserted] = made.try_emplace(make);
    if (inserted) at->second = make();
    return at->second;
}

void BM_LargeAnswer16MiB_Bridge(benchmark::State& state) { largeAnswer(state, false, cached(largeResult)); }
void BM_LargeAnswer16MiB_Floor(benchmark::State& state) { largeAnswer(state, true, cached(largeResult)); }
void BM_ManyNumbers_Bridge(benchmark::State& state) { largeAnswer(state, false, cached(manyNumbersResult)); }
void BM_ManyNumbers_Floor(benchmark::State& state) { largeAnswer(state, true, cached(manyNumbersResult)); }
void BM_ManyKeys_Bridge(benchmark::State& state) { largeAnswer(state, false, cached(manyKeysResult)); }
void BM_ManyKeys_Floor(benchmark::State& state) { largeAnswer(state, true, cached(manyKeysResult)); }
void BM_ManyNumbers_PairedWithFloor(benchmark::State& state) { pairedWithFloor(state, cached(manyNumbersResult)); }
void BM_ManyKeys_PairedWithFloor(benchmark::State& state) { pairedWithFloor(state, cached(manyKeysResult)); }

BENCHMARK(BM_SmallMessages_Bridge)->UseRealTime();
BENCHMARK(BM_SmallMessages_Floor)->UseRealTime();
BENCHMARK(BM_LargeAnswer16MiB_Bridge)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeAnswer16MiB_Floor)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManyNumbers_Bridge)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManyNumbers_Floor)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManyKeys_Bridge)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManyKeys_Floor)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManyNumbers_PairedWithFloor)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManyKeys_PairedWithFloor)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "--floor-relay") return floorRelay();
    selfPath = argv[0];
    placeRelaysApart();
    std::signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
