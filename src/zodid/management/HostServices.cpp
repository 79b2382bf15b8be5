/*
 * Converts replies about host facilities between JSON and C++ structs: remote control status,
 * Windows sandbox readiness and setup, device keys and signatures, and attestation tokens. Each
 * type has one field table that its fromJSON and toJSON share. The attestation reply also gets a
 * stream operator that prints fixed text in place of the token.
 */
#include "zodid/management/HostServices.hpp"

#include "zodid/coding/Coding.hpp"

#include <ostream>

namespace zodid {

namespace {

const auto& remoteControlStatusFields() {
    using T = RemoteControlStatusResponse;
    // Only the environment identifier may be missing. The C++ names end in ID while the JSON keys
    // end in Id, so the key strings must be kept as they are when a member is renamed.
    static const auto fields = coding::fields(
        coding::required(&T::status, "status"), coding::required(&T::serverName, "serverName"),
        coding::required(&T::installationID, "installationId"), coding::optional(&T::environmentID, "environmentId"));
    return fields;
}

const auto& sandboxReadinessFields() {
    static const auto fields = coding::fields(coding::required(&WindowsSandboxReadinessResponse::status, "status"));
    return fields;
}

const auto& sandboxSetupStartFields() {
    static const auto fields =
        coding::fields(coding::required(&WindowsSandboxSetupStartResponse::started, "started"));
    return fields;
}

const auto& deviceKeyCreateFields() {
    using T = DeviceKeyCreateResponse;
    // The public key member holds Base64 text, as its name states, so a user of the key has to
    // decode it to get the DER bytes.
    static const auto fields = coding::fields(
        coding::required(&T::keyID, "keyId"), coding::required(&T::publicKeySPKIDERBase64, "publicKeySpkiDerBase64"),
        coding::required(&T::algorithm, "algorithm"), coding::required(&T::protectionClass, "protectionClass"));
    return fields;
}

const auto& deviceKeySignFields() {
    using T = DeviceKeySignResponse;
    // The signed payload is required beside the signature because a signature covers exact bytes:
    // rebuilding the payload from its fields could give different bytes, and the check would then
    // fail.
    static const auto fields = coding::fields(coding::required(&T::signatureDERBase64, "signatureDerBase64"),
                                              coding::required(&T::signedPayloadBase64, "signedPayloadBase64"),
                                              coding::required(&T::algorithm, "algorithm"));
    return fields;
}

const auto& attestationFields() {
    static const auto fields = coding::fields(coding::required(&AttestationGenerateResponse::token, "token"));
    return fields;
}

}  // namespace

RemoteControlStatusResponse RemoteControlStatusResponse::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<RemoteControlStatusResponse>(decoder, remoteControlStatusFields());
}

JSONValue RemoteControlStatusResponse::toJSON() const {
    return coding::encodeFieldValue(*this, remoteControlStatusFields());
}

WindowsSandboxReadinessResponse WindowsSandboxReadinessResponse::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<WindowsSandboxReadinessResponse>(decoder, sandboxReadinessFields());
}

JSONValue WindowsSandboxReadinessResponse::toJSON() const {
    return coding::encodeFieldValue(*this, sandboxReadinessFields());
}

WindowsSandboxSetupStartResponse WindowsSandboxSetupStartResponse::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<WindowsSandboxSetupStartResponse>(decoder, sandboxSetupStartFields());
}

JSONValue WindowsSandboxSetupStartResponse::toJSON() const {
    return coding::encodeFieldValue(*this, sandboxSetupStartFields());
}

DeviceKeyCreateResponse DeviceKeyCreateResponse::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<DeviceKeyCreateResponse>(decoder, deviceKeyCreateFields());
}

JSONValue DeviceKeyCreateResponse::toJSON() const { return coding::encodeFieldValue(*this, deviceKeyCreateFields()); }

DeviceKeySignResponse DeviceKeySignResponse::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<DeviceKeySignResponse>(decoder, deviceKeySignFields());
}

JSONValue DeviceKeySignResponse::toJSON() const { return coding::encodeFieldValue(*this, deviceKeySignFields()); }

AttestationGenerateResponse AttestationGenerateResponse::fromJSON(const coding::Decoder& decoder) {
    return coding::decodeFieldObject<AttestationGenerateResponse>(decoder, attestationFields());
}

// This form carries the real token, unlike the stream operator below, so it does not belong in log
// output.
JSONValue AttestationGenerateResponse::toJSON() const { return coding::encodeFieldValue(*this, attestationFields()); }

// The parameter is left unnamed because nothing of the value is used: the output is the same for
// every token, including an empty one. Keep it that way if members are added, or print only the
// new ones.
std::ostream& operator<<(std::ostream& stream, const AttestationGenerateResponse&) {
    return stream << "AttestationGenerateResponse{token: <redacted>}";
}

}  // namespace zodid
