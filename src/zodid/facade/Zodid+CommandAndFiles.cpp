// Forwarders of the command, file-system, review, summary, diff and search calls.
#include "zodid/facade/OneShotRoute.hpp"

namespace zodid {

using management_client::OneShotRoute;
namespace command_and_files = management_client::command_and_files;

// Hands each call to OneShotRoute::run, naming the request row as a template argument and passing
// the client, the moved stop token and then the values in row order. Command execution passes one
// arguments struct, while the others pass separate values whose order matters. Commands and
// watches are later addressed by a string id that the caller supplies on each call, as nothing is
// remembered here. Methods declared void still write return, which compiles because run yields
// void for their rows. It would stop compiling if such a row began to return a value.
CommandExecResponse Zodid::executeCommand(const ExecuteCommandArguments& arguments, std::stop_token stop) const {
    return OneShotRoute::run<command_and_files::executeCommand>(*this, std::move(stop), arguments);
}

// Data and closing are independent options, so one call can write, close the input or do both. For
// example, a null deltaBase64 with closeStdin true carries no data. The text must already be
// base64, since no encoding happens here.
void Zodid::writeCommandInput(const std::string& processID, const std::optional<std::string>& deltaBase64,
                              std::optional<bool> closeStdin, std::stop_token stop) const {
    return OneShotRoute::run<command_and_files::writeCommandInput>(*this, std::move(stop), processID, deltaBase64, closeStdin);
}

// Rows come before columns. Both are 64-bit integers, so a swap compiles: an 80-column, 24-row
// terminal is passed as (24, 80). No range check is made here.
void Zodid::resizeCommand(const std::string& processID, std::int64_t rows, std::int64_t columns,
                          std::stop_token stop) const {
    return OneShotRoute::run<command_and_files::resizeCommand>(*this, std::move(stop), processID, rows, columns);
}

void Zodid::terminateCommand(const std::string& processID, std::stop_token stop) const {
    return OneShotRoute::run<command_and_files::terminateCommand>(*this, std::move(stop), processID);
}

FsReadFileResponse Zodid::readFile(const std::string& path, std::stop_token stop) const {
    return OneShotRoute::run<command_and_files::readFile>(*this, std::move(stop), path);
}

// Takes the content as base64 text, which lets binary data travel in a string. The caller encodes
// it first, and path and data must keep this order because both are strings.
void Zodid::writeFile(const std::string& path, const std::string& dataBase64, std::stop_token stop) const {
    return OneShotRoute::run<command_and_files::writeFile>(*this, std::move(stop), path, dataBase64);
}

// recursive is passed on as an optional, so leaving it unset stays distinct from passing false.
void Zodid::createDirectory(const std::string& path, std::optional<bool> recursive, std::stop_token stop) const {
    return OneShotRoute::run<command_and_files::createDirectory>(*this, std::move(stop), path, recursive);
}

FsGetMetadataResponse Zodid::getFileMetadata(const std::string& path, std::stop_token stop) const {
    return OneShotRoute::run<command_and_files::getFileMetadata>(*this, std::move(stop), path);
}

FsReadDirectoryResponse Zodid::readDirectory(const std::string& path, std::stop_token stop) const {
    return OneShotRoute::run<command_and_files::readDirectory>(*this, std::move(stop), path);
}

// recursive and force are neighbouring optional bools, so a swapped pair compiles and asks for a
// different removal. For example, (path, true, std::nullopt) sets recursive alone.
void Zodid::removePath(const std::string& path, std::optional<bool> recursive, std::optional<bool> force,
                       std::stop_token stop) const {
    return OneShotRoute::run<command_and_files::removePath>(*this, std::move(stop), path, recursive, force);
}

// The source comes before the destination. Both are strings, so the compiler does not catch a
// reversed copy.
void Zodid::copyPath(const std::string& sourcePath, const std::string& destinationPath, std::optional<bool> recursive,
                     std::stop_token stop) const {
    return OneShotRoute::run<command_and_files::copyPath>(*this, std::move(stop), sourcePath, destinationPath, recursive);
}

// The caller chooses the watch id and must keep it, because unwatchPath takes that id and not the
// path.
FsWatchResponse Zodid::watchPath(const std::string& watchID, const std::string& path, std::stop_token stop) const {
    return OneShotRoute::run<command_and_files::watchPath>(*this, std::move(stop), watchID, path);
}

void Zodid::unwatchPath(const std::string& watchID, std::stop_token stop) const {
    return OneShotRoute::run<command_and_files::unwatchPath>(*this, std::move(stop), watchID);
}

// The target is required, while an unset delivery is passed on as unset and no default is filled
// in here.
ReviewStartResponse Zodid::startReview(const std::string& threadID, const ReviewTarget& target,
                                       std::optional<ReviewDelivery> delivery, std::stop_token stop) const {
    return OneShotRoute::run<command_and_files::startReview>(*this, std::move(stop), threadID, target, delivery);
}

// Either selector may be unset and both are optional strings, so their order matters: to name a
// rollout path alone, pass std::nullopt first.
ConversationSummaryResponse Zodid::getConversationSummary(const std::optional<std::string>& conversationID,
                                                          const std::optional<std::string>& rolloutPath,
                                                          std::stop_token stop) const {
    return OneShotRoute::run<command_and_files::getConversationSummary>(*this, std::move(stop), conversationID, rolloutPath);
}

GitDiffToRemoteResponse Zodid::gitDiffToRemote(const std::string& workingDirectory, std::stop_token stop) const {
    return OneShotRoute::run<command_and_files::gitDiffToRemote>(*this, std::move(stop), workingDirectory);
}

// cancellationToken is a string sent with the request and is separate from stop, which goes to the
// route. Setting one does not set the other.
FuzzyFileSearchResponse Zodid::fuzzyFileSearch(const std::string& query, const std::vector<std::string>& roots,
                                               const std::optional<std::string>& cancellationToken,
                                               std::stop_token stop) const {
    return OneShotRoute::run<command_and_files::fuzzyFileSearch>(*this, std::move(stop), query, roots, cancellationToken);
}

}  // namespace zodid
