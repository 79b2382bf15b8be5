/*
 * Converts account, login and authentication data between JSON and typed values, and turns
 * incoming account notifications into typed ones. Each message type has one field table, used by
 * its fromJSON and its toJSON, so reading and writing share the same keys.
 * accountControlNotification picks the payload type from the method name and lets readPayload
 * decode the parameters and wrap the result. AuthStatusResponse also has a stream operator, which
 * hides the token.
 */
#include "zodid/management/Accounts.hpp"

#include "zodid/coding/Coding.hpp"

#include <ostream>

namespace zodid {

namespace {

const auto& accountFields() {
    using T = ZodidAccount;
    // Only the type is required, so an account without an email, plan or credential source can
    // still be read.
    static const auto fields =
        coding::fields(coding::required(&T::type, "type"), coding::optional(&T::email, "email"),
                       coding::optional(&T::planType, "planType"),
                       coding::optional(&T::credentialSource, "credentialSource"));
    return fields;
}

const auto& accountReadFields() {
    using T = AccountReadResponse;
    // The account is optional while the flag is not: a reply without an account must still say
    // whether authentication is required.
    static const auto fields = coding::fields(coding::optional(&T::account, "account"),
                                              coding::required(&T::requiresZazazoAuth, "requiresZazazoAuth"));
    return fields;
}

const auto& loginFields() {
    using T = AccountLoginResponse;
    // One table serves replies of different shapes: type is required, and a reply may bring an
    // authUrl, or a verificationUrl with a userCode, without the others. Callers have to test each
    // member before using it.
    static const auto fields = coding::fields(
        coding::required(&T::type, "type"), coding::optional(&T::loginID, "loginId"),
        coding::optional(&T::authURL, "authUrl"), coding::optional(&T::verificationURL, "verificationUrl"),
        coding::optional(&T::userCode, "userCode"));
    return fields;
}

const auto& loginCancelFields() {
    static const auto fields = coding::fields(coding::required(&AccountLoginCancelResponse::status, "status"));
    return fields;
}

const auto& authStatusFields() {
    using T = AuthStatusResponse;
    // Here requiresZazazoAuth is optional, unlike in AccountReadResponse, so it has three states:
    // true, false and not sent.
    static const auto fields =
        coding::fields(coding::optional(&T::authMethod, "authMethod"), coding::optional(&T::authToken, "authToken"),
                       coding::optional(&T::requiresZazazoAuth, "requiresZazazoAuth"));
    return fields;
}

const auto& accountUpdatedFields() {
    using T = AccountUpdatedNotification;
    static const auto fields =
        coding::fields(coding::optional(&T::authMode, "authMode"), coding::optional(&T::planType, "planType"));
    return fields;
}

const auto& loginCompletedFields() {
    using T = AccountLoginCompletedNotification;
    // The table does not tie success to error. Code that needs the outcome should read success,
    // not infer it from a missing error text.
    static const auto fields = coding::fields(coding::optional(&T::loginID, "loginId"),
                                              coding::required(&T::success, "success"),
                                              coding::optional(&T::error, "error"));
    return fields;
}

// Payload is deduced from the parameter type of the factory passed as make, so a call names the
// factory alone and the decoded type follows from it.
template <class Payload>
std::optional<ZodidAccountControlNotification> readPayload(
    const JSONValue& params, ZodidAccountControlNotification (*make)(Payload)) {
    try {
        // Both the decoding and the factory call run inside the try. Only DecodingError becomes an
        // empty result; another exception reaches the caller.
        return make(coding::decode<Payload>(params));
    } catch (const coding::DecodingError&) {
        // Params that do not read give no typed notification; the raw one is still relayed.
        return std::nullopt;
    }
}

}  // namespace

ZodidAccount ZodidAccount::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<ZodidAccount>(decoder, accountFields());
}

JSONValue ZodidAccount::toJSON() const { return coding::encodeFieldValue(*this, accountFields()); }

AccountReadResponse AccountReadResponse::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<AccountReadResponse>(decoder, accountReadFields());
}

JSONValue AccountReadResponse::toJSON() const { return coding::encodeFieldValue(*this, accountReadFields()); }

AccountLoginResponse AccountLoginResponse::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<AccountLoginResponse>(decoder, loginFields());
}

JSONValue AccountLoginResponse::toJSON() const { return coding::encodeFieldValue(*this, loginFields()); }

AccountLoginCancelResponse AccountLoginCancelResponse::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<AccountLoginCancelResponse>(decoder, loginCancelFields());
}

JSONValue AccountLoginCancelResponse::toJSON() const { return coding::encodeFieldValue(*this, loginCancelFields()); }

AuthStatusResponse AuthStatusResponse::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<AuthStatusResponse>(decoder, authStatusFields());
}

JSONValue AuthStatusResponse::toJSON() const { return coding::encodeFieldValue(*this, authStatusFields()); }

// Meant for logs and messages, where the token must not appear: it shows only whether one is
// present. toJSON is different, because its field table includes authToken.
std::ostream& operator<<(std::ostream& stream, const AuthStatusResponse& status) {
    // The method is quoted when present, so a method whose text is none prints as "none" in quotes
    // and an absent one as the bare word.
    stream << "AuthStatusResponse{authMethod: "
           << (status.authMethod ? quotedJSONString(*status.authMethod) : std::string("none"))
           << ", authToken: " << (status.authToken ? "<redacted>" : "none") << ", requiresZazazoAuth: ";
    // The outer test asks whether a value was sent, the inner one reads it. Testing only the
    // optional would print true for a flag that was sent as false.
    if (status.requiresZazazoAuth) {
        stream << (*status.requiresZazazoAuth ? "true" : "false");
    } else {
        stream << "none";
    }
    return stream << '}';
}

AccountUpdatedNotification AccountUpdatedNotification::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<AccountUpdatedNotification>(decoder, accountUpdatedFields());
}

JSONValue AccountUpdatedNotification::toJSON() const { return coding::encodeFieldValue(*this, accountUpdatedFields()); }

AccountLoginCompletedNotification AccountLoginCompletedNotification::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<AccountLoginCompletedNotification>(decoder, loginCompletedFields());
}

JSONValue AccountLoginCompletedNotification::toJSON() const {
    return coding::encodeFieldValue(*this, loginCompletedFields());
}

// An empty result covers several situations: absent parameters, parameters that are not an object,
// a payload that does not decode and a method not listed here. The caller cannot tell them apart
// from the return value.
std::optional<ZodidAccountControlNotification> accountControlNotification(std::string_view method,
                                                                          const std::optional<JSONValue>& params) {
    // This has to come first, since the branches below dereference params without testing it
    // again.
    if (!params || !params->isObject()) return std::nullopt;
    if (method == "account/updated") {
        return readPayload(*params, &ZodidAccountControlNotification::accountUpdated);
    }
    if (method == "account/rateLimits/updated") {
        return readPayload(*params, &ZodidAccountControlNotification::rateLimitsUpdated);
    }
    // For the parameters {"loginId":"a1","success":true} the payload type is
    // AccountLoginCompletedNotification, so loginID becomes "a1", success true and error stays
    // empty.
    if (method == "account/login/completed") {
        return readPayload(*params, &ZodidAccountControlNotification::loginCompleted);
    }
    // Method names are compared whole and with case, so "account/login" alone also ends here.
    return std::nullopt;
}

}  // namespace zodid
