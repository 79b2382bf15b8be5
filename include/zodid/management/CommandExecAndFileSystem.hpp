// Results of running a command, the file-system calls, the diff to the remote and the
// file search, plus the terminal size of a command. Every member is required; texts
// such as Base64 data and diffs are kept as received, never looked inside.
#pragma once

#include "zodid/coding/ModelCoding.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace zodid {

struct CommandExecTerminalSize {
    std::int64_t rows = 0;
    std::int64_t cols = 0;

    friend bool operator==(const CommandExecTerminalSize&, const CommandExecTerminalSize&) = default;
    static CommandExecTerminalSize fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// The trailing underscores keep clear of the C library's stdout and stderr macros;
// the wire keys are "stdout" and "stderr".
struct CommandExecResponse {
    std::int64_t exitCode = 0;
    std::string stdout_;
    std::string stderr_;

    friend bool operator==(const CommandExecResponse&, const CommandExecResponse&) = default;
    static CommandExecResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct FsReadFileResponse {
    std::string dataBase64;

    friend bool operator==(const FsReadFileResponse&, const FsReadFileResponse&) = default;
    static FsReadFileResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// Times are milliseconds as the server sends them, fractions kept.
struct FsGetMetadataResponse {
    bool isDirectory = false;
    bool isFile = false;
    bool isSymlink = false;
    double createdAtMilliseconds = 0;
    double modifiedAtMilliseconds = 0;

    friend bool operator==(const FsGetMetadataResponse&, const FsGetMetadataResponse&) = default;
    static FsGetMetadataResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct FsReadDirectoryEntry {
    std::string fileName;
    bool isDirectory = false;
    bool isFile = false;

    friend bool operator==(const FsReadDirectoryEntry&, const FsReadDirectoryEntry&) = default;
    static FsReadDirectoryEntry fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct FsReadDirectoryResponse {
    std::vector<FsReadDirectoryEntry> entries;

    friend bool operator==(const FsReadDirectoryResponse&, const FsReadDirectoryResponse&) = default;
    static FsReadDirectoryResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct FsWatchResponse {
    std::string path;

    friend bool operator==(const FsWatchResponse&, const FsWatchResponse&) = default;
    static FsWatchResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

struct GitDiffToRemoteResponse {
    std::string sha;
    std::string diff;

    friend bool operator==(const GitDiffToRemoteResponse&, const GitDiffToRemoteResponse&) = default;
    static GitDiffToRemoteResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// The matches as the server lists them, of whatever JSON kind.
struct FuzzyFileSearchResponse {
    std::vector<JSONValue> files;

    friend bool operator==(const FuzzyFileSearchResponse&, const FuzzyFileSearchResponse&) = default;
    static FuzzyFileSearchResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

}  // namespace zodid
