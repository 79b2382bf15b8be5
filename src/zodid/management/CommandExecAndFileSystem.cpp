/*
 * Converts the results of running commands, file system requests, a git diff and a file search
 * between JSON and typed values. It only translates data: no command is run and no file is opened
 * here. Each type has one field table shared by its fromJSON and toJSON, and every entry in these
 * tables is required, so there are no defaults or optional members to consider. The tables are
 * function-local statics, created when first asked for.
 */
#include "zodid/management/CommandExecAndFileSystem.hpp"

#include "zodid/coding/Coding.hpp"

namespace zodid {

namespace {

const auto& terminalSizeFields() {
    // Rows and columns are read as sent, with no range check in this table, so code that sets a
    // terminal size has to decide itself what to do with 0.
    static const auto fields = coding::fields(coding::required(&CommandExecTerminalSize::rows, "rows"),
                                              coding::required(&CommandExecTerminalSize::cols, "cols"));
    return fields;
}

const auto& commandExecFields() {
    // The members end in an underscore because stdout and stderr are macros in the C standard
    // library and could be replaced by the preprocessor; the JSON keys are string literals and
    // keep the plain names. Both texts are required even if the command printed nothing, in which
    // case they are empty strings.
    static const auto fields = coding::fields(coding::required(&CommandExecResponse::exitCode, "exitCode"),
                                              coding::required(&CommandExecResponse::stdout_, "stdout"),
                                              coding::required(&CommandExecResponse::stderr_, "stderr"));
    return fields;
}

const auto& readFileFields() {
    // The content stays in its Base64 form. Nothing is decoded here, so "aGk=" is held as these
    // four characters and not as the two bytes of "hi".
    static const auto fields = coding::fields(coding::required(&FsReadFileResponse::dataBase64, "dataBase64"));
    return fields;
}

const auto& metadataFields() {
    // The kind of a path is given by three separate flags, and the table does not check that they
    // agree. The times are in milliseconds, which the keys shorten to "Ms"; code that works in
    // seconds has to divide by 1000.
    static const auto fields =
        coding::fields(coding::required(&FsGetMetadataResponse::isDirectory, "isDirectory"),
                       coding::required(&FsGetMetadataResponse::isFile, "isFile"),
                       coding::required(&FsGetMetadataResponse::isSymlink, "isSymlink"),
                       coding::required(&FsGetMetadataResponse::createdAtMilliseconds, "createdAtMs"),
                       coding::required(&FsGetMetadataResponse::modifiedAtMilliseconds, "modifiedAtMs"));
    return fields;
}

const auto& directoryEntryFields() {
    // An entry has no symlink flag, unlike the metadata reply, so whether a name is a link has to
    // be asked through the metadata.
    static const auto fields = coding::fields(coding::required(&FsReadDirectoryEntry::fileName, "fileName"),
                                              coding::required(&FsReadDirectoryEntry::isDirectory, "isDirectory"),
                                              coding::required(&FsReadDirectoryEntry::isFile, "isFile"));
    return fields;
}

const auto& readDirectoryFields() {
    // An empty directory is an empty array, not a missing key.
    static const auto fields = coding::fields(coding::required(&FsReadDirectoryResponse::entries, "entries"));
    return fields;
}

const auto& watchFields() {
    // The path is required, so a caller can use the one in the reply without testing for its
    // presence.
    static const auto fields = coding::fields(coding::required(&FsWatchResponse::path, "path"));
    return fields;
}

const auto& gitDiffFields() {
    // Both are required: the diff is of use only together with the commit it refers to, and a diff
    // without changes is still sent as text.
    static const auto fields = coding::fields(coding::required(&GitDiffToRemoteResponse::sha, "sha"),
                                              coding::required(&GitDiffToRemoteResponse::diff, "diff"));
    return fields;
}

const auto& fileSearchFields() {
    // A search without matches has to send an empty list under "files"; leaving the key out does
    // not mean the same.
    static const auto fields = coding::fields(coding::required(&FuzzyFileSearchResponse::files, "files"));
    return fields;
}

}  // namespace

CommandExecTerminalSize CommandExecTerminalSize::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<CommandExecTerminalSize>(decoder, terminalSizeFields());
}

JSONValue CommandExecTerminalSize::toJSON() const { return coding::encodeFieldValue(*this, terminalSizeFields()); }

CommandExecResponse CommandExecResponse::fromJSON(const coding::Decoder& decoder) {
    // An exit code other than 0 is ordinary data here and does not make the decoding fail, so
    // callers have to look at exitCode themselves.
    return coding::decodeFieldObject<CommandExecResponse>(decoder, commandExecFields());
}

JSONValue CommandExecResponse::toJSON() const { return coding::encodeFieldValue(*this, commandExecFields()); }

FsReadFileResponse FsReadFileResponse::fromJSON(const coding::Decoder& decoder) {
    // Text that is not valid Base64 is not noticed at this point, as the table only names the
    // member; whoever decodes dataBase64 has to handle that.
    return coding::decodeFieldObject<FsReadFileResponse>(decoder, readFileFields());
}

JSONValue FsReadFileResponse::toJSON() const { return coding::encodeFieldValue(*this, readFileFields()); }

FsGetMetadataResponse FsGetMetadataResponse::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<FsGetMetadataResponse>(decoder, metadataFields());
}

JSONValue FsGetMetadataResponse::toJSON() const { return coding::encodeFieldValue(*this, metadataFields()); }

FsReadDirectoryEntry FsReadDirectoryEntry::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<FsReadDirectoryEntry>(decoder, directoryEntryFields());
}

JSONValue FsReadDirectoryEntry::toJSON() const { return coding::encodeFieldValue(*this, directoryEntryFields()); }

FsReadDirectoryResponse FsReadDirectoryResponse::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<FsReadDirectoryResponse>(decoder, readDirectoryFields());
}

JSONValue FsReadDirectoryResponse::toJSON() const { return coding::encodeFieldValue(*this, readDirectoryFields()); }

FsWatchResponse FsWatchResponse::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<FsWatchResponse>(decoder, watchFields());
}

JSONValue FsWatchResponse::toJSON() const { return coding::encodeFieldValue(*this, watchFields()); }

GitDiffToRemoteResponse GitDiffToRemoteResponse::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<GitDiffToRemoteResponse>(decoder, gitDiffFields());
}

JSONValue GitDiffToRemoteResponse::toJSON() const { return coding::encodeFieldValue(*this, gitDiffFields()); }

FuzzyFileSearchResponse FuzzyFileSearchResponse::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<FuzzyFileSearchResponse>(decoder, fileSearchFields());
}

JSONValue FuzzyFileSearchResponse::toJSON() const { return coding::encodeFieldValue(*this, fileSearchFields()); }

}  // namespace zodid
