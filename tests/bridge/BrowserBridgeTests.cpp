// The built PellmarkBrowserMCP executable, run as a child against a fake Velquist peer.
#include "support/ChildProcessRun.hpp"
#include "support/FakeVelquistPeer.hpp"
#include "support/TestPaths.hpp"

#include <zodid/JSONValue.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

using zodid::JSONArray;
using zodid::JSONObject;
using zodid::JSONValue;
using zodid::tests::ChildProcessResult;
using zodid::tests::FakeVelquistPeer;
using zodid::tests::PeerConnection;

// The text is unusual enough that finding it in an output stream can only mean that it was passed
// on.
const std::string testToken = "tok-9Qz81-secret";
const std::string testWorkspace = "/Users/dev/Private Workspace";
// Opens each message the bridge writes to standard error; error objects on standard output carry
// the text without it.
const std::string banner = "Pellmark browser MCP bridge: ";
const std::string disconnectedText = "Velquist's browser socket disconnected.";
const std::string invalidResponseText = "Velquist returned an invalid browser response.";
const std::string tooLargeText = "The browser message exceeded the bridge limit.";
// 8 MiB, or 8 * 1,048,576 bytes, counted over the whole request body with token, workspace path
// and message. A body of exactly this size is still sent.
constexpr std::size_t requestLimit = 8'388'608;
// 64 MiB, or 64 * 1,048,576 bytes, counted over the answer's body without its four-byte header. An
// answer of exactly this size is still relayed.
constexpr std::uint32_t answerLimit = 67'108'864;

std::vector<std::string> bridgeEnvironment(const std::string& socketPath) {
    return {"VELQUIST_BROWSER_SOCKET=" + socketPath, "VELQUIST_WORKSPACE_PATH=" + testWorkspace,
            "VELQUIST_BROWSER_TOKEN=" + testToken};
}

// Runs the bridge to its end and makes the checks common to all the tests here. The exit status is
// left to the caller, since some tests expect a failure.
ChildProcessResult runBridge(const std::vector<std::string>& environment, std::string_view input) {
    auto result = zodid::tests::runChildProcess(zodid::tests::binaryDir() / "PellmarkBrowserMCP", environment, input);
    // EXPECT rather than ASSERT, because an ASSERT can only be used in a function that returns
    // nothing.
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.signal, 0) << "the bridge died by a signal";
    // Nothing the bridge writes by itself may reveal the secret or the workspace (the
    // peers here never put them in their answers).
    for (const auto* stream : {&result.standardOutput, &result.standardError}) {
        EXPECT_EQ(stream->find(testToken), std::string::npos);
        EXPECT_EQ(stream->find(testWorkspace), std::string::npos);
    }
    return result;
}

ChildProcessResult runBridge(const std::string& socketPath, std::string_view input) {
    return runBridge(bridgeEnvironment(socketPath), input);
}

// Each output line parsed; every line must end with a line feed.
std::vector<JSONValue> outputLines(const std::string& output) {
    std::vector<JSONValue> lines;
    std::size_t start = 0;
    while (start < output.size()) {
        const auto end = output.find('\n', start);
        if (end == std::string::npos) {
            ADD_FAILURE() << "output line without a line feed";
            break;
        }
        // The line feed is left out of the parsed text. A line that is not JSON makes the parser
        // throw, which fails the calling test.
        lines.push_back(JSONValue::parse(std::string_view(output).substr(start, end - start)));
        start = end + 1;
    }
    return lines;
}

// The id is the client's own, handed back with its type unchanged, be it text, number, null or
// object. Code -32603 is JSON-RPC's internal error.
JSONValue errorObject(JSONValue id, const std::string& message) {
    return JSONObject{{"jsonrpc", "2.0"},
                      {"id", std::move(id)},
                      {"error", JSONObject{{"code", -32603}, {"message", message}}}};
}

// The id here is the number the bridge gave its request to the peer, not the client's id inside
// the message. The bridge matches answers by it.
std::string answerBody(std::int64_t id, JSONValue result) {
    return JSONValue(JSONObject{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}}).serialized();
}

// Reads one request, checks its envelope, and returns its id and message.
struct Request {
    // The bridge's own number for the request, counted from 1; the client's id stays inside
    // `message`. It is 0 if the envelope has no integer id.
    std::int64_t id = 0;
    JSONValue message;
};

std::optional<Request> readRequest(PeerConnection& connection) {
    // No frame means that the bridge has closed the connection, and the scripts end their loops on
    // the empty result.
    const auto frame = connection.readFrame();
    if (!frame) return std::nullopt;
    const JSONValue envelope = JSONValue::parse(*frame);
    Request request;
    request.id = envelope.find("id") ? envelope.find("id")->intValue().value_or(0) : 0;
    const JSONValue* params = envelope.find("params");
    if (params && params->find("message")) request.message = *params->find("message");
    // The id and the message are taken over from the envelope itself, so the comparison tests the
    // rest: version, method, token and workspace path, with no member missing or added. A missing
    // id still fails, because 0 is expected in its place.
    const JSONValue expected = JSONObject{
        {"jsonrpc", "2.0"},
        {"id", request.id},
        {"method", "pellmarkMCP"},
        {"params", JSONObject{{"token", testToken}, {"workspacePath", testWorkspace}, {"message", request.message}}}};
    EXPECT_EQ(envelope, expected) << *frame;
    return request;
}

// Answers every request with {"method": <the message's method>} until the bridge closes.
void answerEveryRequest(PeerConnection& connection, std::vector<Request>& seen) {
    // Ends when the bridge closes its side. The list belongs to the test, which reads it only
    // after finish().
    while (auto request = readRequest(connection)) {
        const JSONValue* method = request->message.find("method");
        connection.writeFrame(answerBody(request->id, JSONObject{{"method", method ? *method : JSONValue()}}));
        // The request is moved away last, because `method` points into it until the answer has
        // been written.
        seen.push_back(std::move(*request));
    }
}

// One message as the client sends it: compact JSON holds no raw line feed, so the one added here
// is the only one.
std::string line(const JSONValue& message) { return message.serialized() + "\n"; }

// The id may be any JSON value, as the tests also send null, objects and fractions.
JSONValue mcpRequest(JSONValue id, const std::string& method) {
    return JSONObject{{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"method", method}};
}

// A socket file with nobody listening on it.
std::string deadSocketPath(const std::string& directory) {
    const std::string path = directory + "/dead";
    // Binding creates the socket file and closing leaves it in place. As listen is never called, a
    // connect to it is refused, unlike one to a path that does not exist.
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Starts out zeroed, which also supplies the NUL after the path copied below.
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    EXPECT_EQ(::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(descriptor);
    return path;
}

TEST(BrowserBridgeStartTest, EnvironmentAndConnectFailuresEndWithTheirBanner) {
    // No case may get as far as a connection, so the script itself is a failure.
    FakeVelquistPeer peer([](PeerConnection&) { ADD_FAILURE() << "the bridge connected"; });
    const std::string live = peer.socketPath();
    // The peer's folder is borrowed, so the absent and the dead path differ from the live one in
    // their last part only.
    const std::string folder = live.substr(0, live.rfind('/'));
    const std::string dead = deadSocketPath(folder);
    struct Case {
        std::vector<std::string> environment;
        std::string text;
    };
    // The variables are looked at in a fixed order: with none set, the socket is the one reported.
    // An empty value counts as missing. The last two cases tell a path without a file from a file
    // without a listener by their errno.
    const Case cases[] = {
        {{}, "Missing VELQUIST_BROWSER_SOCKET."},
        {{"VELQUIST_BROWSER_SOCKET=", "VELQUIST_WORKSPACE_PATH=" + testWorkspace, "VELQUIST_BROWSER_TOKEN=" + testToken},
         "Missing VELQUIST_BROWSER_SOCKET."},
        {{"VELQUIST_BROWSER_SOCKET=" + live, "VELQUIST_BROWSER_TOKEN=" + testToken}, "Missing VELQUIST_WORKSPACE_PATH."},
        {{"VELQUIST_BROWSER_SOCKET=" + live, "VELQUIST_WORKSPACE_PATH=", "VELQUIST_BROWSER_TOKEN=" + testToken},
         "Missing VELQUIST_WORKSPACE_PATH."},
        {{"VELQUIST_BROWSER_SOCKET=" + live, "VELQUIST_WORKSPACE_PATH=" + testWorkspace, "VELQUIST_BROWSER_TOKEN="},
         "Missing VELQUIST_BROWSER_TOKEN."},
        {bridgeEnvironment(folder + "/absent"),
         "Could not connect to Velquist's browser socket (errno " + std::to_string(ENOENT) + ")."},
        {bridgeEnvironment(dead),
         "Could not connect to Velquist's browser socket (errno " + std::to_string(ECONNREFUSED) + ")."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A request is waiting on the input each time, so the empty output shows that a bridge
        // which failed to start answers nothing.
        const auto result = runBridge(c.environment, line(mcpRequest(1, "ping")));
        EXPECT_EQ(result.standardError, banner + c.text + "\n");
        EXPECT_EQ(result.standardOutput, "");
        EXPECT_EQ(result.exitStatus, 1);
    }
    ::unlink(dead.c_str());
    // False means that nobody connected, although several cases were given the live path.
    EXPECT_FALSE(peer.finish());
}

// 103 bytes and a closing NUL fill the 104-byte path field of macOS. Linux has room for more, so
// there the refusal of 104 bytes comes from the bridge's own check and not from the system.
TEST(BrowserBridgeStartTest, SocketPathMayHoldAtMost103Bytes) {
    struct Case {
        std::size_t pathBytes;
        bool accepted;
    };
    for (const auto& c : {Case{103, true}, Case{104, false}}) {
        SCOPED_TRACE(c.pathBytes);
        // Stays false unless the script runs and finds the stream ended, so it proves both the
        // connection and its close.
        bool sawEndOfStream = false;
        FakeVelquistPeer peer([&](PeerConnection& connection) { sawEndOfStream = !connection.readFrame(); },
                              {.pathBytes = c.pathBytes, .listeningUser = std::nullopt});
        // The test means something only if the peer really made a path of the wanted length.
        ASSERT_EQ(peer.socketPath().size(), c.pathBytes);
        const auto result = runBridge(peer.socketPath(), "");
        // The peer reports whether anyone connected: yes at 103 bytes, no at 104, since the bridge
        // must give up before it tries.
        EXPECT_EQ(peer.finish(), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(result.exitStatus, 0);
            EXPECT_EQ(result.standardError, "");
            EXPECT_TRUE(sawEndOfStream);
        } else {
            EXPECT_EQ(result.exitStatus, 1);
            EXPECT_EQ(result.standardError, banner + "The Velquist browser socket path is invalid.\n");
        }
        EXPECT_EQ(result.standardOutput, "");
    }
}

TEST(BrowserBridgeStartTest, RefusesAPeerOfAnotherUserBeforeSendingAnything) {
#if !defined(__linux__)
    GTEST_SKIP() << "listening as another user is set up on Linux only";
#endif
    // Only root can give the listening process another user's identity.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
    // Starts at 1 so that the expected 0 must have been stored by the script; a script that never
    // ran would leave the 1 and fail.
    std::size_t received = 1;
    FakeVelquistPeer peer(
        [&](PeerConnection& connection) {
            (void)connection.readFrame();
            received = connection.bytesReceived();
        },
        {.pathBytes = 0, .listeningUser = 65534});
    const auto result = runBridge(peer.socketPath(), line(mcpRequest(1, "initialize")));
    // The connection itself does take place. The refusal comes after it and before the first byte.
    EXPECT_TRUE(peer.finish());
    EXPECT_EQ(received, 0u) << "the token went to a peer of another user";
    EXPECT_EQ(result.standardError, banner + "Velquist's browser socket is served by another user.\n");
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.exitStatus, 1);
}

TEST(BrowserBridgeRelayTest, InputThatEndsAtOnceEndsTheBridgeAfterConnecting) {
    // Empty means that the script never ran, which a plain bool could not tell from a wrong
    // outcome.
    std::optional<bool> endedWithoutFrames;
    FakeVelquistPeer peer([&](PeerConnection& connection) {
        // Both parts are needed: a few bytes of an unfinished frame would also give no frame, yet
        // they would have been sent.
        endedWithoutFrames = !connection.readFrame() && connection.bytesReceived() == 0;
    });
    const auto result = runBridge(peer.socketPath(), "");
    EXPECT_TRUE(peer.finish());
    EXPECT_EQ(endedWithoutFrames, true);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, "");
}

TEST(BrowserBridgeRelayTest, RelaysMessagesWithAnIDAndDropsEverythingElse) {
    std::vector<Request> seen;
    FakeVelquistPeer peer([&](PeerConnection& connection) { answerEveryRequest(connection, seen); });
    // Of nine lines three are relayed: id 7 with a carriage return before its line feed, an
    // explicit null id, and the last line, which has no line feed and holds an invalid byte.
    // Dropped without an answer are the message without id, the broken texts, the array, the
    // string and the empty line.
    const std::string input = line(JSONObject{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}) +
                              "not json\n" + "[1,2]\n" + "\"text\"\n" + "\n" + "{\"id\":1,\n" +
                              "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"initialize\"}\r\n" +
                              "{\"jsonrpc\":\"2.0\",\"id\":null,\"method\":\"ping\"}\n" +
                              "{\"id\":\"abc\",\"method\":\"tools/list\",\"params\":{\"q\":\"a\xff" "b\"}}";
    const auto result = runBridge(peer.socketPath(), input);
    EXPECT_TRUE(peer.finish());

    ASSERT_EQ(seen.size(), 3u);
    // The invalid byte 0xFF arrives as U+FFFD, so the peer gets valid UTF-8.
    const JSONValue expectedMessages[] = {
        mcpRequest(7, "initialize"),
        mcpRequest(nullptr, "ping"),
        JSONObject{{"id", "abc"}, {"method", "tools/list"}, {"params", JSONObject{{"q", "a\xEF\xBF\xBD" "b"}}}},
    };
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // Dropped lines take no number: the three relayed messages are 1, 2 and 3, whatever ids
        // the client gave them.
        EXPECT_EQ(seen[i].id, static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(seen[i].message, expectedMessages[i]);
    }
    // The client receives the bare value of "result" on each line, without the JSON-RPC envelope
    // around it.
    const std::vector<JSONValue> expectedLines = {JSONObject{{"method", "initialize"}}, JSONObject{{"method", "ping"}},
                                                  JSONObject{{"method", "tools/list"}}};
    EXPECT_EQ(outputLines(result.standardOutput), expectedLines);
    EXPECT_EQ(result.standardError, "");
    EXPECT_EQ(result.exitStatus, 0);
}

TEST(BrowserBridgeRelayTest, AnUnacceptableAnswerGivesAnErrorObjectAndTheNextLineIsStillRelayed) {
    // The expected text is taken from the parser itself, so the test follows its wording. A body
    // that parses after all gives "parsed", which no output matches.
    const auto decodeFailure = [](std::string_view body) {
        try {
            (void)JSONValue::parse(body);
        } catch (const zodid::JSONError& error) {
            return std::string(error.what());
        }
        return std::string("parsed");
    };
    struct Case {
        std::string name;
        // Each case uses another kind of id, since the error object has to return it exactly as it
        // came.
        JSONValue mcpID;
        std::string answer;  // the body answering the first request, whose id is 1
        std::string message;
    };
    // Two kinds of failure: an answer that parses but has no result for request 1 gets the fixed
    // text, and one that does not parse gets the parser's own text. The id "1" as a string does
    // not match the number 1.
    const Case cases[] = {
        {"error only", "req-1", R"({"jsonrpc":"2.0","id":1,"error":{"code":-1,"message":"no"}})", invalidResponseText},
        {"another id", 42, answerBody(2, "late"), invalidResponseText},
        {"id as text", nullptr, R"({"id":"1","result":{}})", invalidResponseText},
        {"no id", JSONObject{{"n", 1}}, R"({"result":{}})", invalidResponseText},
        {"not an object", 3.5, R"([{"id":1,"result":{}}])", invalidResponseText},
        {"zero length", "z", "", decodeFailure("")},
        {"not JSON", "j", "{\"id\":1,", decodeFailure("{\"id\":1,")},
        // Texts whose result once went out as if they were valid.
        {"a colon after the result", "c", R"({"id":1,"result":"a":1}})", decodeFailure(R"({"id":1,"result":"a":1}})")},
        {"a colon after a written result", "w", R"({"id":1,"result":"\/":1}})", decodeFailure(R"({"id":1,"result":"\/":1}})")},
        {"values in a row", "r", R"({"id":1,"result":"a":1 2 3}})", decodeFailure(R"({"id":1,"result":"a":1 2 3}})")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::int64_t> ids;
        FakeVelquistPeer peer([&](PeerConnection& connection) {
            if (auto first = readRequest(connection)) {
                ids.push_back(first->id);
                connection.writeFrame(c.answer);
            }
            // The second request proves that the bridge goes on after the bad answer instead of
            // closing the connection.
            if (auto second = readRequest(connection)) {
                ids.push_back(second->id);
                connection.writeFrame(answerBody(second->id, "second"));
            }
            // Both input lines have been handled by now, so the only thing left to see is the end
            // of the stream.
            EXPECT_FALSE(connection.readFrame());
        });
        JSONValue first = mcpRequest(c.mcpID, "tools/call");
        const auto result = runBridge(peer.socketPath(), line(first) + line(mcpRequest(2, "ping")));
        EXPECT_TRUE(peer.finish());
        // A rejected answer still uses up its number; the next request is 2, not 1 again.
        EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 2}));
        EXPECT_EQ(outputLines(result.standardOutput), (std::vector<JSONValue>{errorObject(c.mcpID, c.message), "second"}));
        EXPECT_EQ(result.standardError, "");
        EXPECT_EQ(result.exitStatus, 0);
    }
}

// Answers are read in place from one reused buffer: a short unclosed answer must not be
// read on into the bytes a longer answer left behind it, and an invalid one fails as it
// would alone, whatever those bytes are.
TEST(BrowserBridgeRelayTest, AnUnclosedAnswerAfterALongerOneIsADecodeFailure) {
    const auto decodeFailure = [](std::string_view body) {
        try {
            (void)JSONValue::parse(body);
        } catch (const zodid::JSONError& error) {
            return std::string(error.what());
        }
        return std::string("parsed");
    };
    // Valid JSON of 2,000 bytes, but an array and not an object, so it gets the fixed text while
    // its bytes stay behind for the answers that follow.
    const std::string longer = std::string(1000, '[') + std::string(1000, ']');
    const std::string braces(100, '}');
    // The second answer, "[", equals the first byte of the long one. Were it read on into the old
    // bytes, it would find the 999 brackets and 1,000 closing ones still there and parse as a
    // complete array. The last answer checks that a valid one still works after all the failures.
    const std::vector<std::string> answers = {longer, "[", "[1,", "{", "{\"id\":4,\"result\":[", braces, "{\"id\":7,\"result\":]}",
                                              "{\"id\":8,\"result\":\"a\"}}", answerBody(9, "last")};
    FakeVelquistPeer peer([&](PeerConnection& connection) {
        for (const auto& answer : answers) {
            if (!readRequest(connection)) return;
            connection.writeFrame(answer);
        }
        EXPECT_FALSE(connection.readFrame());
    });
    std::string input;
    // The client's ids run from 1 like the bridge's own numbers, so a request and its answer share
    // one number throughout this test.
    for (std::size_t i = 1; i <= answers.size(); ++i) input += line(mcpRequest(static_cast<std::int64_t>(i), "tools/call"));
    const auto result = runBridge(peer.socketPath(), input);
    EXPECT_TRUE(peer.finish());
    // Only the first line carries the fixed text: that answer parsed and had the wrong shape. The
    // others up to the last must carry exactly what the parser says about their own bytes.
    EXPECT_EQ(outputLines(result.standardOutput),
              (std::vector<JSONValue>{errorObject(1, invalidResponseText), errorObject(2, decodeFailure("[")),
                                      errorObject(3, decodeFailure("[1,")), errorObject(4, decodeFailure("{")),
                                      errorObject(5, decodeFailure(answers[4])), errorObject(6, decodeFailure(braces)),
                                      errorObject(7, decodeFailure(answers[6])), errorObject(8, decodeFailure(answers[7])),
                                      "last"}));
    EXPECT_EQ(result.standardError, "");
    EXPECT_EQ(result.exitStatus, 0);
}

// Long strings go out from the answer's own buffer, between the parts written anew: the
// line is still exactly the result's compact text, and the next answer's line is its own.
TEST(BrowserBridgeRelayTest, AResultWithLongStringsIsWrittenExactlyAsItsCompactText) {
    // Each round adds 78 letters and the two characters of an escaped line feed, so 500 rounds
    // give exactly 40,000 bytes. The escapes must come through as escapes, or the output line
    // would be broken up.
    std::string longText;
    while (longText.size() < 40000) longText += std::string(78, 'x') + "\\n";
    // The blanks around the members have to vanish while the strings stay as they are, so the long
    // texts and the parts between them need different handling.
    const std::string result = " { \"content\" : [{\"type\":\"text\",\"text\":\"" + longText + "\"}, {\"text\":\"" +
                               std::string(20000, 'y') + "\",\"n\":1.50}], \"isError\":false } ";
    FakeVelquistPeer peer([&](PeerConnection& connection) {
        if (auto first = readRequest(connection)) {
            // The frame is put together by hand because answerBody would already write the result
            // compactly and take the blanks away.
            connection.writeFrame("{\"id\":" + std::to_string(first->id) + ",\"result\":" + result + "}");
        }
        if (auto second = readRequest(connection)) connection.writeFrame(answerBody(second->id, "second"));
        EXPECT_FALSE(connection.readFrame());
    });
    const auto output = runBridge(peer.socketPath(), line(mcpRequest(1, "a")) + line(mcpRequest(2, "b")));
    EXPECT_TRUE(peer.finish());
    // The second line is part of the comparison, which shows that nothing of the long answer runs
    // into it. EXPECT_TRUE keeps the long texts out of a failure message.
    EXPECT_TRUE(output.standardOutput == JSONValue::parse(result).serialized() + "\n\"second\"\n")
        << "the relayed lines differ from the results' compact texts";
    EXPECT_EQ(output.exitStatus, 0);
}

// An answer of many small numbers and members, in every form a number may take: each is
// relayed as its compact text, whether copied as it stands or written anew.
TEST(BrowserBridgeRelayTest, AResultOfManyNumbersAndMembersIsWrittenExactlyAsItsCompactText) {
    // The forms sit around the edges of number handling: minus zero, 15, 16 and 20 digits (the
    // last too large for a signed 64-bit integer), closing zeros as in 1.50, small fractions and
    // both spellings of the exponent.
    const std::vector<std::string> forms = {"0", "-0", "7", "-12", "123456789012345", "1234567890123456",
                                            "12345678901234567890", "2.5", "1.50", "-0.75", "0.001", "0.0001",
                                            "0.0012", "0.00012", "0.000012", "100.25", "1e2", "1E-7", "-3.5e+300",
                                            "0.1234567890123456789", "123456789012.345", "1.0", "0.10"};
    std::string numbers;
    std::string members;
    // The list grows to about 3 MB while the named members stop at 50,000. Numbers are parted by a
    // comma and a blank, members by a comma alone, so both spacings occur.
    for (std::size_t i = 0; numbers.size() < 3'000'000; ++i) {
        const std::string& form = forms[i % forms.size()];
        numbers += (i == 0 ? "" : ", ") + form;
        // Members take the same form as the number of that round: round 7 adds ,"k7":2.5 to the
        // object.
        if (i < 50'000) members += (i == 0 ? "\"k" : ",\"k") + std::to_string(i) + "\":" + form;
    }
    const std::string result = "{\"samples\":[" + numbers + "],\"named\":{" + members + "}}";
    FakeVelquistPeer peer([&](PeerConnection& connection) {
        if (auto request = readRequest(connection)) {
            connection.writeFrame("{\"id\":" + std::to_string(request->id) + ",\"result\":" + result + "}");
        }
        EXPECT_FALSE(connection.readFrame());
    });
    const auto output = runBridge(peer.socketPath(), line(mcpRequest(1, "a")));
    EXPECT_TRUE(peer.finish());
    // The expected line is computed by parsing and writing the whole result, so the two ways of
    // producing a number are held to the same text.
    EXPECT_TRUE(output.standardOutput == JSONValue::parse(result).serialized() + "\n")
        << "the relayed line differs from the result's compact text";
    EXPECT_EQ(output.exitStatus, 0);
}

TEST(BrowserBridgeRelayTest, APeerThatGoesAwayEndsTheBridgeAfterTheErrorObject) {
    struct Case {
        std::string name;
        // What the peer does before it goes away; the connection closes when the script returns.
        std::function<void(PeerConnection&)> script;
    };
    const Case cases[] = {
        {"closes before the request", [](PeerConnection&) {}},
        {"closes after the request", [](PeerConnection& connection) { (void)connection.readFrame(); }},
        {"closes inside the header",
         [](PeerConnection& connection) {
             (void)connection.readFrame();
             // The length is given because the second byte is NUL, where a plain C string would
             // end. Two of the header's four bytes arrive.
             connection.writeBytes(std::string("\x10\x00", 2));
         }},
        {"closes inside the body",
         [](PeerConnection& connection) {
             (void)connection.readFrame();
             // The header promises 100 bytes and only 8 follow, so the bridge is left waiting in
             // the middle of the body.
             connection.writeHeader(100);
             connection.writeBytes("{\"id\":1,");
         }},
        {"closes while an oversized answer is skipped",
         [](PeerConnection& connection) {
             (void)connection.readFrame();
             // One byte over the limit makes the bridge skip the body, and the stream ends after 1
             // MiB of it. That must count as a disconnect and not as an oversized answer.
             connection.writeHeader(answerLimit + 1);
             connection.writeBytes(std::string(1 << 20, ' '));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeVelquistPeer peer(c.script);
        // Two requests are waiting, but only the first is answered: a lost connection ends the
        // bridge, unlike an answer it merely rejects.
        const auto result = runBridge(peer.socketPath(), line(mcpRequest("first", "tools/call")) + line(mcpRequest(2, "ping")));
        EXPECT_TRUE(peer.finish());
        EXPECT_EQ(outputLines(result.standardOutput), (std::vector<JSONValue>{errorObject("first", disconnectedText)}));
        // The same text goes out twice, to the client inside the error object and to standard
        // error behind the banner.
        EXPECT_EQ(result.standardError, banner + disconnectedText + "\n");
        EXPECT_EQ(result.exitStatus, 1);
    }
}

TEST(BrowserBridgeRelayTest, WritingToAPeerThatStoppedReadingIsADisconnectNotASignal) {
    FakeVelquistPeer peer([](PeerConnection& connection) {
        auto first = readRequest(connection);
        ASSERT_TRUE(first);
        // After this, the bridge's next send fails with EPIPE.
        ::shutdown(connection.descriptor(), SHUT_RD);
        // The answer goes out only after the shutdown. The other way round, the bridge could send
        // its second request before the peer had stopped reading.
        connection.writeFrame(answerBody(first->id, "first"));
        char byte;
        while (::read(connection.descriptor(), &byte, 1) > 0) {
        }
    });
    // runBridge checks that no signal ended the child, which is where a SIGPIPE from the failed
    // send would show.
    const auto result = runBridge(peer.socketPath(), line(mcpRequest(1, "a")) + line(mcpRequest(2, "b")) + line(mcpRequest(3, "c")));
    EXPECT_TRUE(peer.finish());
    // The second request gets the error object because its send failed; the third is never taken
    // up.
    EXPECT_EQ(outputLines(result.standardOutput), (std::vector<JSONValue>{"first", errorObject(2, disconnectedText)}));
    EXPECT_EQ(result.standardError, banner + disconnectedText + "\n");
    EXPECT_EQ(result.exitStatus, 1);
}

// A tools/call message whose relayed request body is exactly `bodyBytes` long.
JSONValue messageWithRequestBody(std::size_t bodyBytes, std::int64_t requestID) {
    const auto messageWith = [](std::string pad) {
        return JSONValue(JSONObject{{"jsonrpc", "2.0"}, {"id", "big"}, {"method", "tools/call"}, {"params", JSONObject{{"pad", std::move(pad)}}}});
    };
    // Builds the same envelope that readRequest expects, so the size computed here is the size
    // that goes over the socket.
    const auto bodyOf = [&](const JSONValue& message) {
        return JSONValue(JSONObject{
                             {"jsonrpc", "2.0"},
                             {"id", requestID},
                             {"method", "pellmarkMCP"},
                             {"params", JSONObject{{"token", testToken}, {"workspacePath", testWorkspace}, {"message", message}}}})
            .serialized()
            .size();
    };
    const std::size_t overhead = bodyOf(messageWith(""));
    JSONValue message = messageWith(std::string(bodyBytes - overhead, 'x'));
    // Confirms the sum, since the limit tests depend on a single byte.
    EXPECT_EQ(bodyOf(message), bodyBytes);
    return message;
}

TEST(BrowserBridgeLimitsTest, ARequestBodyOverTheLimitIsRefusedUnsentAndUsesUpItsID) {
    std::vector<std::pair<std::int64_t, std::size_t>> frames;  // id and body size
    FakeVelquistPeer peer([&](PeerConnection& connection) {
        // Reads plain frames because the size of the body is needed, which readRequest does not
        // return.
        while (auto frame = connection.readFrame()) {
            const auto id = JSONValue::parse(*frame).find("id")->intValue().value_or(0);
            frames.emplace_back(id, frame->size());
            connection.writeFrame(answerBody(id, "ok " + std::to_string(id)));
        }
    });
    // The three lines stand for a body at the limit, one a single byte over it, and a small one
    // that shows the relay goes on.
    const std::string input = line(messageWithRequestBody(requestLimit, 1)) +
                              line(messageWithRequestBody(requestLimit + 1, 2)) + line(mcpRequest(3, "ping"));
    const auto result = runBridge(peer.socketPath(), input);
    EXPECT_TRUE(peer.finish());
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], (std::pair<std::int64_t, std::size_t>{1, requestLimit}));
    // The refused message never reached the peer but used up number 2, so the next frame carries
    // 3.
    EXPECT_EQ(frames[1].first, 3);
    EXPECT_EQ(outputLines(result.standardOutput), (std::vector<JSONValue>{"ok 1", errorObject("big", tooLargeText), "ok 3"}));
    EXPECT_EQ(result.exitStatus, 0);
}

TEST(BrowserBridgeLimitsTest, AnAnswerOverTheLimitIsSkippedWholeAndTheStreamStaysInStep) {
    const std::string prefix = "{\"id\":1,\"result\":\"";
    // The prefix has 18 bytes and the closing quote and brace 2, so 67,108,844 letters bring the
    // body to exactly the limit.
    const std::string largest = prefix + std::string(answerLimit - prefix.size() - 2, 'r') + "\"}";
    ASSERT_EQ(largest.size(), answerLimit);
    // The skipped body starts like a frame answering the next request: left unread, it
    // would be taken for that answer.
    const std::string decoy = answerBody(3, "decoy");
    std::string oversized(4, '\0');
    // The decoy is shorter than 256 bytes, so its length fits the first header byte. The other
    // three stay zero, which makes a complete header with the low byte first.
    oversized[0] = static_cast<char>(decoy.size());
    oversized += decoy;
    // Blanks fill the body up to one byte past the limit, the smallest size that has to be
    // skipped.
    oversized.resize(answerLimit + 1, ' ');

    FakeVelquistPeer peer([&](PeerConnection& connection) {
        if (readRequest(connection)) connection.writeFrame(largest);
        if (readRequest(connection)) connection.writeFrame(oversized);
        if (auto third = readRequest(connection)) connection.writeFrame(answerBody(third->id, "third"));
        // Nothing but the end of the stream may follow, so the skipped answer caused no extra
        // request.
        EXPECT_FALSE(connection.readFrame());
    });
    const auto result = runBridge(peer.socketPath(), line(mcpRequest(1, "a")) + line(mcpRequest(2, "b")) + line(mcpRequest(3, "c")));
    EXPECT_TRUE(peer.finish());
    const auto firstEnd = result.standardOutput.find('\n');
    ASSERT_NE(firstEnd, std::string::npos);
    // The first line is compared through a view, without copying or parsing its 64 MiB; only the
    // short lines after it are parsed.
    EXPECT_TRUE(std::string_view(result.standardOutput).substr(0, firstEnd) ==
                "\"" + std::string(answerLimit - prefix.size() - 2, 'r') + "\"")
        << "the largest answer was not written whole";
    EXPECT_EQ(outputLines(result.standardOutput.substr(firstEnd + 1)),
              (std::vector<JSONValue>{errorObject(2, tooLargeText), "third"}));
    EXPECT_EQ(result.exitStatus, 0);
}

// A line past the limit (the largest answer's size) is never kept whole: it is skipped,
// unsent, and answered for the id found on the way (here after the long member, with
// escapes) as a message over the request limit is; the next line is relayed.
TEST(BrowserBridgeLimitsTest, ALineOverTheLimitIsSkippedAnsweredForItsIDAndTheNextIsRelayed) {
    std::vector<Request> seen;
    FakeVelquistPeer peer([&](PeerConnection& connection) { answerEveryRequest(connection, seen); });
    // The letters alone already reach the limit, so the members around them take the line past it.
    // The id inside "params" comes first and must not be used; the outer one at the very end
    // counts.
    const std::string longLine = "{\"method\":\"long\",\"params\":{\"id\":1,\"text\":\"" + std::string(answerLimit, 'p') +
                                 "\"},\"id\":\"\\u0062ig \\\"2\\\"\"}\n";
    const auto result = runBridge(peer.socketPath(), line(mcpRequest(1, "a")) + longLine + line(mcpRequest(3, "c")));
    EXPECT_TRUE(peer.finish());
    // Only the lines before and after the long one reach the peer.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].message, mcpRequest(3, "c"));
    EXPECT_EQ(outputLines(result.standardOutput),
              (std::vector<JSONValue>{JSONObject{{"method", "a"}}, errorObject("big \"2\"", tooLargeText),
                                      JSONObject{{"method", "c"}}}));
    EXPECT_EQ(result.exitStatus, 0);
}

}  // namespace
