// Items that record the agent's local actions: shell commands, patches, web searches,
// viewed and generated images, and the lenient status sets every tool-call item shares.
// Carried by ThreadItem (Items.hpp); built by the turn-run engine and read from
// app-server results.
#pragma once

#include "zodid/SharedText.hpp"
#include "zodid/coding/ModelCoding.hpp"
#include "zodid/coding/ValueSet.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zodid {

// Statuses are read leniently: trimmed, "_" and "-" removed, lower-cased; any text
// that is not recognised reads as `failed`, so a new server status never fails an item.
enum class CommandExecutionStatus { inProgress, completed, failed, declined };
enum class PatchApplyStatus { inProgress, completed, failed, declined };
enum class McpToolCallStatus { inProgress, completed, failed };
enum class DynamicToolCallStatus { inProgress, completed, failed };

enum class PatchChangeKind { add, delete_, update };

}  // namespace zodid

namespace zodid::coding {

// The tool-call statuses share their raw values and their fallback.
template <class Status>
struct ToolCallStatusTraits {
    static constexpr std::array rawValues{valueCase(Status::inProgress, "in_progress"),
                                          valueCase(Status::completed, "completed"),
                                          valueCase(Status::failed, "failed")};
    static constexpr Status fallback = Status::failed;
};

// The statuses of local actions also know a declined action.
template <class Status>
struct LocalActionStatusTraits {
    static constexpr std::array rawValues{valueCase(Status::inProgress, "in_progress"),
                                          valueCase(Status::completed, "completed"),
                                          valueCase(Status::failed, "failed"),
                                          valueCase(Status::declined, "declined")};
    static constexpr Status fallback = Status::failed;
};

template <>
struct ValueSetTraits<CommandExecutionStatus> : LocalActionStatusTraits<CommandExecutionStatus> {
    static constexpr std::string_view typeName = "CommandExecutionStatus";
};

template <>
struct ValueSetTraits<PatchApplyStatus> : LocalActionStatusTraits<PatchApplyStatus> {
    static constexpr std::string_view typeName = "PatchApplyStatus";
};

template <>
struct ValueSetTraits<McpToolCallStatus> : ToolCallStatusTraits<McpToolCallStatus> {
    static constexpr std::string_view typeName = "McpToolCallStatus";
};

template <>
struct ValueSetTraits<DynamicToolCallStatus> : ToolCallStatusTraits<DynamicToolCallStatus> {
    static constexpr std::string_view typeName = "DynamicToolCallStatus";
};

template <>
struct ValueSetTraits<PatchChangeKind> {
    static constexpr std::string_view typeName = "PatchChangeKind";
    static constexpr std::array rawValues{valueCase(PatchChangeKind::add, "add"),
                                          valueCase(PatchChangeKind::delete_, "delete"),
                                          valueCase(PatchChangeKind::update, "update")};
};

// A change kind arrives as a bare string or as an object {"type": "..."}; it is always
// written as the bare string.
template <>
struct JSONCodec<PatchChangeKind> {
    static PatchChangeKind decode(const Decoder& decoder);
    static JSONValue encode(PatchChangeKind kind) { return JSONValue(std::string(rawValue(kind))); }
};

}  // namespace zodid::coding

namespace zodid {

struct CommandExecutionItem {
    static constexpr std::string_view codingTag = "command_execution";

    std::string id;
    std::string command;
    std::string workingDirectory;
    std::optional<std::string> processID{};
    std::vector<JSONValue> commandActions{};  // parsed actions, kept as sent
    SharedText aggregatedOutput;
    std::optional<std::int64_t> exitCode{};
    CommandExecutionStatus status = CommandExecutionStatus::inProgress;
    std::optional<std::int64_t> durationMilliseconds{};

    friend bool operator==(const CommandExecutionItem&, const CommandExecutionItem&) = default;
    static CommandExecutionItem fromJSON(const coding::Decoder& decoder);
    // "command_actions" is left out when there are none.
    [[nodiscard]] JSONValue toJSON() const;
};

struct FileUpdateChange {
    std::string path;
    PatchChangeKind kind = PatchChangeKind::add;

    friend bool operator==(const FileUpdateChange&, const FileUpdateChange&) = default;
    static FileUpdateChange fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct FileChangeItem {
    static constexpr std::string_view codingTag = "file_change";

    std::string id;
    std::vector<FileUpdateChange> changes{};
    PatchApplyStatus status = PatchApplyStatus::inProgress;

    friend bool operator==(const FileChangeItem&, const FileChangeItem&) = default;
    static FileChangeItem fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct WebSearchItem {
    static constexpr std::string_view codingTag = "web_search";

    std::string id;
    std::string query;
    std::optional<JSONValue> action{};  // the search action as reported

    friend bool operator==(const WebSearchItem&, const WebSearchItem&) = default;
    static WebSearchItem fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct ImageViewItem {
    static constexpr std::string_view codingTag = "image_view";

    std::string id;
    std::string path;

    friend bool operator==(const ImageViewItem&, const ImageViewItem&) = default;
    static ImageViewItem fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct ImageGenerationItem {
    static constexpr std::string_view codingTag = "image_generation";

    std::string id;
    std::string status;  // free text, not a value set
    std::optional<std::string> revisedPrompt{};
    std::string result;
    std::optional<std::string> savedPath{};

    friend bool operator==(const ImageGenerationItem&, const ImageGenerationItem&) = default;
    static ImageGenerationItem fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

}  // namespace zodid
