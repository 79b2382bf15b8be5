/*
 * Resolves the executable once, at construction, and hands the result to the threads and control
 * sessions made later. The constructor stores the path, its directories and the completed options;
 * startThread, resumeThread and makeControlSession pass those same members on, so they all run
 * with one choice of executable. The error test at the end decides whether a call may fall back to
 * an older method, as listThreadTurnItems does.
 */
#include "zodid/Zodid.hpp"

#include "zodid/facade/OneShotCallTable.hpp"

#include "zodid/launch/ZodidBinaryLocator.hpp"

#include <algorithm>
#include <cctype>

namespace zodid {

namespace {

// Lowers only the message, so words must already be lowercase or it can never match. The lambda
// takes unsigned char because std::tolower is undefined for negative char values, which bytes
// outside ASCII can be.
bool containsLowercased(const std::string& message, std::string_view words) {
    std::string lowered = message;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lowered.find(words) != std::string::npos;
}

}  // namespace

// The parameter is moved into options_ first, so the body must read the override from the member;
// the parameter's strings may be empty by then.
Zodid::Zodid(ZodidOptions options) : options_(std::move(options)) {
    ZodidBinaryResolution resolution = ZodidBinaryLocator::resolveZodidBinary(options_.zodidPathOverride);
    executablePath_ = std::move(resolution.executablePath);
    zodidPathDirectories_ = std::move(resolution.pathDirectories);
    // Written back into options_ so that the threads and sessions created later receive the
    // resolver's selection along with the other options.
    options_.selectedZodidPathOverride = resolution.selectedZodidPathOverride;
}

std::shared_ptr<Thread> Zodid::startThread(ThreadOptions options) const {
    return Thread::make(executablePath_, zodidPathDirectories_, options_, std::move(options));
}

// Differs from startThread only in the extra ID argument, which tells Thread::make which thread to
// continue. The client's options are passed by name and stay usable for later threads, while the
// per-thread options are moved.
std::shared_ptr<Thread> Zodid::resumeThread(std::string id, ThreadOptions options) const {
    return Thread::make(executablePath_, zodidPathDirectories_, options_, std::move(options), std::move(id));
}

std::shared_ptr<ZodidControlSession> Zodid::makeControlSession() const {
    return ZodidControlSession::make(executablePath_, zodidPathDirectories_, options_);
}

// Runs the same resolver as the constructor, so a path normalized here can be compared with the
// one a client would use. The directories and the selected override are dropped.
std::string Zodid::normalizedCLIPath(const std::string& path) {
    return ZodidBinaryLocator::resolveZodidBinary(path).executablePath;
}

// In JSON-RPC, -32601 means method not found and is enough alone; -32600 means invalid request and
// counts only with a telling message. So -32600 with "Unknown method: x" gives true, -32600 with
// "missing field" gives false, and any other code gives false whatever its text says.
bool Zodid::isUnknownMethodCompatibilityError(const AppServerRPCError& error) {
    if (error.code == -32601) return true;
    if (error.code != -32600) return false;
    return containsLowercased(error.message, "unknown method") || containsLowercased(error.message, "method not found") ||
           containsLowercased(error.message, "not supported");
}

// Built from OneShotRows alone, so adding a forwarder method does not by itself add an entry to
// this table.
std::vector<ZodidCallDescription> Zodid::callTable() {
    return management_client::describeAll(management_client::OneShotRows{});
}

}  // namespace zodid
