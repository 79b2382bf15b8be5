/*
 * Converts thread records, their status and git details, and the responses to several thread,
 * review and conversation calls between JSON and C++ types. Those types work in both directions
 * through one field table each, handed to the generic coding functions. Two request-side types at
 * the end only write JSON: ReviewTarget picks a tagged object according to the variant alternative
 * it holds, and ThreadMetadataGitInfoUpdate lets each of its members write itself into one object.
 */
#include "zodid/ThreadRecord.hpp"

#include "zodid/coding/Coding.hpp"

namespace zodid {

namespace {

// activeFlags is defaulted rather than optional, so readers of a status deal with a plain value
// and need no check for absence.
const auto& zodidThreadStatusFields() {
    static const auto fields = coding::fields(coding::required(&ZodidThreadStatus::type, "type"),
                                              coding::defaulted(&ZodidThreadStatus::activeFlags, "activeFlags"));
    return fields;
}

// All three members are optional, so a present gitInfo object does not promise a sha, a branch or
// an origin.
const auto& zodidThreadGitInfoFields() {
    static const auto fields = coding::fields(coding::optional(&ZodidThreadGitInfo::sha, "sha"),
                                              coding::optional(&ZodidThreadGitInfo::branch, "branch"),
                                              coding::optional(&ZodidThreadGitInfo::originURL, "originUrl"));
    return fields;
}

// Only id is required. Members marked defaulted fall back to a default value, while those marked
// optional keep absence visible to the caller. The difference matters to readers: an empty preview
// or cwd may simply mean that the key was missing, whereas a missing recencyAt, path or name can
// be told apart from a present one. Making another member required would narrow which records can
// be decoded.
const auto& zodidThreadRecordFields() {
    using R = ZodidThreadRecord;
    static const auto fields = coding::fields(
        coding::required(&R::id, "id"), coding::defaulted(&R::sessionID, "sessionId"),
        coding::optional(&R::forkedFromID, "forkedFromId"), coding::optional(&R::parentThreadID, "parentThreadId"),
        coding::defaulted(&R::preview, "preview"), coding::defaulted(&R::ephemeral, "ephemeral"),
        coding::defaulted(&R::modelProvider, "modelProvider"), coding::defaulted(&R::createdAt, "createdAt"),
        coding::defaulted(&R::updatedAt, "updatedAt"), coding::optional(&R::recencyAt, "recencyAt"),
        coding::defaulted(&R::status, "status"), coding::optional(&R::path, "path"),
        coding::defaulted(&R::cwd, "cwd"), coding::defaulted(&R::cliVersion, "cliVersion"),
        coding::optional(&R::source, "source"), coding::optional(&R::threadSource, "threadSource"),
        coding::optional(&R::agentNickname, "agentNickname"), coding::optional(&R::agentRole, "agentRole"),
        coding::optional(&R::gitInfo, "gitInfo"), coding::optional(&R::name, "name"),
        coding::defaulted(&R::turns, "turns"));
    return fields;
}

// Has the same shape as the listings in ThreadTurn.cpp, data plus two optional cursors, but is a
// separate table. A change to the paging keys has to be made in both places.
const auto& threadListResponseFields() {
    using R = ThreadListResponse;
    static const auto fields =
        coding::fields(coding::required(&R::data, "data"), coding::optional(&R::nextCursor, "nextCursor"),
                       coding::optional(&R::backwardsCursor, "backwardsCursor"));
    return fields;
}

const auto& threadReadResponseFields() {
    static const auto fields = coding::fields(coding::required(&ThreadReadResponse::thread, "thread"));
    return fields;
}

// The model, its provider, the working directory and the instruction sources are required here,
// although ZodidThreadRecord only defaults its own modelProvider and cwd. The policy, reviewer,
// sandbox, tier and effort members are optional, so callers must handle their absence.
const auto& threadForkResponseFields() {
    using R = ThreadForkResponse;
    static const auto fields = coding::fields(
        coding::required(&R::thread, "thread"), coding::required(&R::model, "model"),
        coding::required(&R::modelProvider, "modelProvider"), coding::optional(&R::serviceTier, "serviceTier"),
        coding::required(&R::cwd, "cwd"), coding::required(&R::instructionSources, "instructionSources"),
        coding::optional(&R::approvalPolicy, "approvalPolicy"),
        coding::optional(&R::approvalsReviewer, "approvalsReviewer"), coding::optional(&R::sandbox, "sandbox"),
        coding::optional(&R::reasoningEffort, "reasoningEffort"));
    return fields;
}

// reviewThreadID is a member of its own beside the turn, so callers should take the thread of the
// review from it and not assume it is the thread they asked from.
const auto& reviewStartResponseFields() {
    using R = ReviewStartResponse;
    static const auto fields = coding::fields(coding::required(&R::turn, "turn"),
                                              coding::required(&R::reviewThreadID, "reviewThreadId"));
    return fields;
}

const auto& threadUnsubscribeResponseFields() {
    static const auto fields = coding::fields(coding::required(&ThreadUnsubscribeResponse::status, "status"));
    return fields;
}

const auto& conversationSummaryResponseFields() {
    static const auto fields =
        coding::fields(coding::required(&ConversationSummaryResponse::summary, "summary"));
    return fields;
}

}  // namespace

ZodidThreadStatus ZodidThreadStatus::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<ZodidThreadStatus>(decoder, zodidThreadStatusFields());
}

JSONValue ZodidThreadStatus::toJSON() const { return coding::encodeFieldValue(*this, zodidThreadStatusFields()); }

ZodidThreadGitInfo ZodidThreadGitInfo::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<ZodidThreadGitInfo>(decoder, zodidThreadGitInfoFields());
}

JSONValue ZodidThreadGitInfo::toJSON() const { return coding::encodeFieldValue(*this, zodidThreadGitInfoFields()); }

// Shares its table with toJSON, so a member added to the struct takes part in neither direction
// until it is added to zodidThreadRecordFields.
ZodidThreadRecord ZodidThreadRecord::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<ZodidThreadRecord>(decoder, zodidThreadRecordFields());
}

JSONValue ZodidThreadRecord::toJSON() const { return coding::encodeFieldValue(*this, zodidThreadRecordFields()); }

ThreadListResponse ThreadListResponse::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<ThreadListResponse>(decoder, threadListResponseFields());
}

JSONValue ThreadListResponse::toJSON() const { return coding::encodeFieldValue(*this, threadListResponseFields()); }

ThreadReadResponse ThreadReadResponse::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<ThreadReadResponse>(decoder, threadReadResponseFields());
}

JSONValue ThreadReadResponse::toJSON() const { return coding::encodeFieldValue(*this, threadReadResponseFields()); }

ThreadForkResponse ThreadForkResponse::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<ThreadForkResponse>(decoder, threadForkResponseFields());
}

JSONValue ThreadForkResponse::toJSON() const { return coding::encodeFieldValue(*this, threadForkResponseFields()); }

ReviewStartResponse ReviewStartResponse::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<ReviewStartResponse>(decoder, reviewStartResponseFields());
}

JSONValue ReviewStartResponse::toJSON() const { return coding::encodeFieldValue(*this, reviewStartResponseFields()); }

ThreadUnsubscribeResponse ThreadUnsubscribeResponse::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<ThreadUnsubscribeResponse>(decoder, threadUnsubscribeResponseFields());
}

JSONValue ThreadUnsubscribeResponse::toJSON() const {
    return coding::encodeFieldValue(*this, threadUnsubscribeResponseFields());
}

ConversationSummaryResponse ConversationSummaryResponse::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<ConversationSummaryResponse>(decoder, conversationSummaryResponseFields());
}

JSONValue ConversationSummaryResponse::toJSON() const {
    return coding::encodeFieldValue(*this, conversationSummaryResponseFields());
}

// Chooses the JSON by the alternative held in storage_. Each overload of Writer passes
// taggedObject a tag naming the alternative and an object with that alternative's own members. For
// a base branch named main, the tag is baseBranch and the object is {"branch": "main"}.
JSONValue ReviewTarget::jsonValue() const {
    struct Writer {
        JSONValue operator()(const BaseBranch& target) const {
            return coding::taggedObject("baseBranch", JSONValue(JSONObject{{"branch", JSONValue(target.branch)}}));
        }
        // title goes through coding::encode while sha is wrapped directly. The title key is part
        // of the object in either case; its value is whatever encode returns for the title.
        JSONValue operator()(const Commit& target) const {
            return coding::taggedObject("commit", JSONValue(JSONObject{{"sha", JSONValue(target.sha)},
                                                                       {"title", coding::encode(target.title)}}));
        }
        JSONValue operator()(const Custom& target) const {
            return coding::taggedObject("custom",
                                        JSONValue(JSONObject{{"instructions", JSONValue(target.instructions)}}));
        }
        // This alternative has no data to send, so the tag alone carries the meaning and the
        // object passed with it is empty.
        JSONValue operator()(const UncommittedChanges&) const {
            return coding::taggedObject("uncommittedChanges", JSONValue(JSONObject{}));
        }
    };
    // std::visit needs an overload for every alternative of the variant, so adding a kind of
    // target without extending Writer normally fails to compile instead of sending a wrong tag.
    return std::visit(Writer{}, storage_);
}

// Built by hand, not from a field table, because each member decides through writeInto what it
// puts under its key. The keys match those in zodidThreadGitInfoFields, including originUrl for
// originURL, and have to stay in step with them.
JSONObject ThreadMetadataGitInfoUpdate::jsonObject() const {
    JSONObject object;
    branch.writeInto(object, "branch");
    sha.writeInto(object, "sha");
    originURL.writeInto(object, "originUrl");
    return object;
}

}  // namespace zodid
