// The bridge's relay loop: an MCP server on two descriptors (standard input and output
// in the executable) that hands every message carrying an "id" to the Velquist
// application and writes back the application's answer or an error object, one line each.
// main() calls runBrowserBridge(); the loop itself is single-threaded and blocking (a large
// answer's copy takes a helper thread for its second half).
#pragma once

#include "pellmark_browser_mcp/BridgeEnvironment.hpp"
#include "pellmark_browser_mcp/member_text/JSONTextPieces.hpp"

#include <zodid/JSONValue.hpp>

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>
#include <vector>
#include <unistd.h>

namespace pellmark {

class BrowserBridge {
public:
    BrowserBridge(BridgeEnvironment environment, int input = STDIN_FILENO, int output = STDOUT_FILENO);

    // Connects, then relays until the end of input. Throws the fatal failure: a failed
    // connect, or a disconnect during a relay (after that message's error object went out).
    void run();

    // The JSON-RPC error object (code -32603) answering the message with this "id".
    [[nodiscard]] static zodid::JSONValue errorEnvelope(const zodid::JSONValue& id, const std::exception& error);

private:
    // One JSON text and its line feed, in one gathered write; a closed output drops it.
    void write(const zodid::JSONValue& value);
    void writeLine(std::string_view text);
    void writeLine(const JSONTextPieces& text);

    BridgeEnvironment environment_;
    int input_;
    int output_;
    std::vector<std::string_view> pieces_;  // kept between lines
    bool outputGrown_ = false;  // the output pipe was grown for a long line
};

// The executable's whole life: reads the environment, runs the bridge and, at a fatal
// failure, writes the banner line to standard error. Returns the exit status.
[[nodiscard]] int runBrowserBridge() noexcept;

}  // namespace pellmark
