// Writes a caller's output schema (a JSON schema object) to a file of its own, for
// callers that must hand the agent a schema path. Nothing inside the library calls it.
// The file lives in a fresh owner-only folder of the temporary folder until the caller
// runs the returned cleanup.
#pragma once

#include "zodid/JSONValue.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace zodid {

struct OutputSchemaFile {
    // Absolute path of the written "schema.json"; absent when no schema was given.
    std::optional<std::string> schemaPath;
    // Removes the folder holding the file; ignores every failure, so running it twice
    // is harmless. Safe to run from any thread.
    std::function<void()> cleanup;
};

// Without a schema nothing touches the disk. Otherwise the schema is written with
// sorted keys, atomically, to "zodid-output-schema-<UUID>/schema.json" in the temporary
// folder; missing folders above it are created first (and removed again if the call
// fails before the schema folder exists). Throws std::filesystem::filesystem_error when the folder or file cannot be
// made, JSONError when the schema cannot be encoded; nothing is left behind then.
OutputSchemaFile createOutputSchemaFile(const std::optional<JSONObject>& schema);

// The same, inside the given folder instead of the system's temporary folder.
OutputSchemaFile createOutputSchemaFile(const std::optional<JSONObject>& schema,
                                        const std::filesystem::path& temporaryFolder);

}  // namespace zodid
