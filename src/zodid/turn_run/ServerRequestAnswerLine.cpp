#include "zodid/turn_run/ServerRequestAnswerLine.hpp"

#include <utility>

namespace zodid {

namespace {

// The JSON writer grows its buffer by doubling; a line that may wait long for the child
// gives the spare room back.
std::string fitted(std::string line) {
    if (line.capacity() - line.size() > line.size() / 8 + 4096) line.shrink_to_fit();
    return line;
}

}  // namespace

std::string serverRequestAnswerLine(const AppServerRequestID& id, const JSONValue& result) {
    std::string line = "{\"id\":";
    id.toJSON().serialize(line);
    line += ",\"result\":";
    result.serialize(line);
    line += "}\n";
    return fitted(std::move(line));
}

std::string dynamicToolAnswerLine(const AppServerRequestID& id, const DynamicToolResult& result) {
    const std::string idText = id.toJSON().serialized();
    // Room for the texts with a few escapes, so that the line is allocated once.
    std::size_t room = idText.size() + 64;
    for (const auto& item : result.contentItems) room += item.text().size() + item.text().size() / 16 + 64;
    std::string line;
    line.reserve(room);
    line += "{\"id\":";
    line += idText;
    line += ",\"result\":{\"contentItems\":[";
    bool first = true;
    for (const auto& item : result.contentItems) {
        if (!first) line += ',';
        first = false;
        line += item.kind() == DynamicToolCallOutputContentItem::Kind::inputImage
                    ? R"({"type":"inputImage","imageUrl":)"
                    : R"({"type":"inputText","text":)";
        appendJSONString(line, item.text());
        line += '}';
    }
    line += result.success ? "],\"success\":true}}\n" : "],\"success\":false}}\n";
    return fitted(std::move(line));
}

JSONValue serverRequestAnswerResult(std::string_view line) {
    JSONValue answer = JSONValue::parse(line);
    JSONObject* members = answer.objectValue();
    JSONValue* result = members != nullptr ? members->find("result") : nullptr;
    return result != nullptr ? std::move(*result) : JSONValue();
}

}  // namespace zodid
