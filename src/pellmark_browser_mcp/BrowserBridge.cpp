#include "pellmark_browser_mcp/BrowserBridge.hpp"

#include "pellmark_browser_mcp/BridgeFailure.hpp"
#include "pellmark_browser_mcp/DescriptorIO.hpp"
#include "pellmark_browser_mcp/LineReader.hpp"
#include "pellmark_browser_mcp/NativePipeClient.hpp"
#include "pellmark_browser_mcp/member_text/JSONMemberReadMemory.hpp"

#include <zodid/support/Text.hpp>

#include <csignal>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace pellmark {

namespace {

constexpr int internalErrorCode = -32603;
static_assert(LineReader::defaultMaximumLineBytes == NativePipeClient::maximumAnswerBytes);

// A relayable message: a JSON object with an "id" member (null counts). Anything else
// is dropped.
std::optional<zodid::JSONValue> relayableMessage(const std::string& line) {
    zodid::JSONValue message;
    try {
        message = zodid::JSONValue::parse(line);
    } catch (const zodid::JSONError&) {
        return std::nullopt;
    }
    if (message.find("id") == nullptr) return std::nullopt;
    return message;
}

// The id of a line too long to relay, parsed as the whole line would have been; nothing
// for a line without one, which goes unanswered as it would have.
std::optional<zodid::JSONValue> skippedLineID(const LineReader::SkippedLine& line) {
    if (!line.id) return std::nullopt;
    try {
        return zodid::JSONValue::parse(zodid::support::repairUTF8(*line.id));
    } catch (const zodid::JSONError&) {
        return std::nullopt;
    }
}

}  // namespace

BrowserBridge::BrowserBridge(BridgeEnvironment environment, int input, int output)
    : environment_(std::move(environment)), input_(input), output_(output) {}

void BrowserBridge::run() {
    // Large answers tend to come in series: their reading buffers are kept for the next,
    // and given back after the first small answer.
    std::optional<JSONReaderBufferRetention> keepReaderBuffers(std::in_place);
    bool keptLarge = false;
    NativePipeClient client(environment_.socketPath);
    LineReader lines(input_);
    while (auto line = lines.nextLine()) {
        if (const auto* skipped = std::get_if<LineReader::SkippedLine>(&*line)) {
            // Answered as a relayed message over the request limit is.
            if (const auto id = skippedLineID(*skipped)) write(errorEnvelope(*id, BridgeFailure::payloadTooLarge()));
            continue;
        }
        auto message = relayableMessage(std::get<std::string>(*line));
        if (!message) continue;
        line.reset();
        const zodid::JSONValue id = *message->find("id");
        try {
            writeLine(client.request(environment_.token, environment_.workspacePath, std::move(*message)));
        } catch (const BridgeFailure& failure) {
            write(errorEnvelope(id, failure));
            if (failure.kind() == BridgeFailure::Kind::disconnected) throw;
        } catch (const std::exception& error) {
            write(errorEnvelope(id, error));
        }
        const bool large = client.lastAnswerBytes() > NativePipeClient::retainedAnswerBytes;
        if (keptLarge && !large) {
            keepReaderBuffers.reset();  // the reader trims on the scope's end
            keepReaderBuffers.emplace();
        }
        keptLarge = large;
    }
}

zodid::JSONValue BrowserBridge::errorEnvelope(const zodid::JSONValue& id, const std::exception& error) {
    return zodid::JSONValue(zodid::JSONObject{
        {"jsonrpc", "2.0"},
        {"id", id},
        {"error", zodid::JSONObject{{"code", internalErrorCode}, {"message", error.what()}}},
    });
}

void BrowserBridge::write(const zodid::JSONValue& value) {
    std::string text;
    try {
        value.serialize(text);
    } catch (const zodid::JSONError&) {
        return;
    }
    writeLine(text);
}

void BrowserBridge::writeLine(const JSONTextPieces& text) {
    pieces_.clear();
    std::size_t bytes = 1;
    text.forEachPiece([this, &bytes](std::string_view piece) {
        pieces_.push_back(piece);
        bytes += piece.size();
    });
    pieces_.push_back("\n");
    // A line of megabytes through a pipe of the usual size would wake the reader for every
    // 64 KiB; once lines that long come, the pipe is grown (once) so that they go in fewer rounds.
    if (!outputGrown_ && bytes > defaultPipeBytes) {
        growPipeToHold(output_, largePipeBytes);
        outputGrown_ = true;
    }
    (void)writeFully(output_, pieces_);
}

void BrowserBridge::writeLine(std::string_view text) {
    // An output that is gone has no reader left to tell; the loop ends at the end of input.
    // The line feed goes in the same write: the reader wakes once for the whole line.
    const std::string_view pieces[] = {text, "\n"};
    (void)writeFully(output_, pieces);
}

int runBrowserBridge() noexcept {
    // A peer or client that goes away must surface as a failed write, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        BrowserBridge bridge(BridgeEnvironment::fromProcess());
        bridge.run();
        return 0;
    } catch (const std::exception& error) {
        const std::string banner = std::string("Pellmark browser MCP bridge: ") + error.what() + "\n";
        (void)writeFully(STDERR_FILENO, banner);
        return 1;
    } catch (...) {
        (void)writeFully(STDERR_FILENO, "Pellmark browser MCP bridge: An unknown failure ended the bridge.\n");
        return 1;
    }
}

}  // namespace pellmark
