/*
 * Checks how results for remote control, the Windows sandbox, environments, device keys and
 * attestation are read and written. Full results are compared both ways, and a table of edge cases
 * shows what each type accepts, drops or refuses. Enumerated values are exact: another case or
 * separator fails. The attestation token is handled apart: it must be written in full for the
 * caller yet stay out of printed values and error texts, so those tests assert without showing it.
 */
#include "zodid/management/HostServices.hpp"

#include "management/CredentialChecks.hpp"
#include "support/ModelCoding.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace zodid {
namespace {

using tests::canonical;
using tests::expectWrittenAndReadBack;
using tests::readJSON;
using tests::rewrittenOrFailure;

TEST(HostServicesCoding, FullResultsReadWriteAndReadBack) {
    const std::string statusJSON =
        R"({"status":"connected","serverName":"devbox","installationId":"inst-1","environmentId":"env-1"})";
    const RemoteControlStatusResponse status{RemoteControlConnectionStatus::connected, "devbox", "inst-1", "env-1"};
    EXPECT_EQ(readJSON<RemoteControlStatusResponse>(statusJSON), status);
    expectWrittenAndReadBack(status, statusJSON);

    const WindowsSandboxReadinessResponse readiness{WindowsSandboxReadiness::notConfigured};
    EXPECT_EQ(readJSON<WindowsSandboxReadinessResponse>(R"({"status":"notConfigured"})"), readiness);
    expectWrittenAndReadBack(readiness, R"({"status":"notConfigured"})");

    EXPECT_EQ(readJSON<WindowsSandboxSetupStartResponse>(R"({"started":true})"),
              WindowsSandboxSetupStartResponse{true});
    expectWrittenAndReadBack(WindowsSandboxSetupStartResponse{true}, R"({"started":true})");

    // An environment-add result keeps no members, so its written form is an empty object.
    expectWrittenAndReadBack(EnvironmentAddResponse{}, "{}");

    const std::string keyJSON = R"({"keyId":"key-1","publicKeySpkiDerBase64":"MFkwEwYHKoZIzj0CAQ==",)"
                                R"("algorithm":"ecdsa_p256_sha256","protectionClass":"hardware_tpm"})";
    // The wire names differ from the enumerators: ecdsaP256SHA256 is written as
    // "ecdsa_p256_sha256" and hardwareTPM as "hardware_tpm".
    const DeviceKeyCreateResponse key{"key-1", "MFkwEwYHKoZIzj0CAQ==", DeviceKeyAlgorithm::ecdsaP256SHA256,
                                      DeviceKeyProtectionClass::hardwareTPM};
    EXPECT_EQ(readJSON<DeviceKeyCreateResponse>(keyJSON), key);
    expectWrittenAndReadBack(key, keyJSON);

    const std::string signatureJSON = R"({"signatureDerBase64":"MEUCIQDx","signedPayloadBase64":"cGF5bG9hZA==",)"
                                      R"("algorithm":"ecdsa_p256_sha256"})";
    // The base64 members are held as the text that was sent; reading doesn't decode them.
    const DeviceKeySignResponse signature{"MEUCIQDx", "cGF5bG9hZA==", DeviceKeyAlgorithm::ecdsaP256SHA256};
    EXPECT_EQ(readJSON<DeviceKeySignResponse>(signatureJSON), signature);
    expectWrittenAndReadBack(signature, signatureJSON);
}

TEST(HostServicesCoding, EdgeCases) {
    struct Case {
        tests::ModelTextFunction outcome;
        std::string json;
        std::string expected;
    };
    const auto status = &rewrittenOrFailure<RemoteControlStatusResponse>;
    const auto readiness = &rewrittenOrFailure<WindowsSandboxReadinessResponse>;
    const auto setup = &rewrittenOrFailure<WindowsSandboxSetupStartResponse>;
    const auto environment = &rewrittenOrFailure<EnvironmentAddResponse>;
    const auto key = &rewrittenOrFailure<DeviceKeyCreateResponse>;
    const auto signature = &rewrittenOrFailure<DeviceKeySignResponse>;
    // Varies just the two enumerated members of an otherwise complete key, so a failure can come
    // from those alone. The arguments are pasted in without escaping and must not contain quotes.
    auto keyWith = [](const std::string& algorithm, const std::string& protectionClass) {
        return R"({"keyId":"k","publicKeySpkiDerBase64":"p","algorithm":")" + algorithm +
               R"(","protectionClass":")" + protectionClass + R"("})";
    };
    // A null environmentId reads as absent and isn't written back. Each type has its own wire
    // style: the sandbox spells "notConfigured" and refuses "not_configured", while device keys
    // use underscores. Values are not converted, so the text "true" is a type mismatch for
    // started. Keys are matched by exact case, so installationID leaves installationId missing.
    const Case cases[] = {
        {status, R"({"status":"disabled","serverName":"s","installationId":"i"})",
         R"({"status":"disabled","serverName":"s","installationId":"i"})"},
        {status, R"({"status":"errored","serverName":"s","installationId":"i","environmentId":null})",
         R"({"status":"errored","serverName":"s","installationId":"i"})"},
        {status, R"({"status":"connecting","installationId":"i"})", "keyNotFound serverName at $"},
        {status, R"({"status":"connecting","serverName":"s","installationID":"i"})",
         "keyNotFound installationId at $"},
        {status, R"({"status":"Connected","serverName":"s","installationId":"i"})", "dataCorrupted at status"},
        {status, R"({"status":1,"serverName":"s","installationId":"i"})", "typeMismatch String at status"},
        {readiness, R"({"status":"ready"})", R"({"status":"ready"})"},
        {readiness, R"({"status":"updateRequired"})", R"({"status":"updateRequired"})"},
        {readiness, R"({"status":"not_configured"})", "dataCorrupted at status"},
        {readiness, R"({"status":"NotConfigured"})", "dataCorrupted at status"},
        {setup, R"({"started":false})", R"({"started":false})"},
        {setup, R"({})", "keyNotFound started at $"},
        {setup, R"({"started":null})", "valueNotFound Bool at started"},
        {setup, R"({"started":"true"})", "typeMismatch Bool at started"},
        // Any JSON value is an environment-add result.
        {environment, "{}", "{}"},
        {environment, R"({"environmentId":"e","ok":true})", "{}"},
        {environment, "null", "{}"},
        {environment, "0", "{}"},
        {environment, R"("added")", "{}"},
        {environment, "[1]", "{}"},
        // Device keys and signatures.
        {key, keyWith("ecdsa_p256_sha256", "hardware_secure_enclave"),
         keyWith("ecdsa_p256_sha256", "hardware_secure_enclave")},
        {key, keyWith("ecdsa_p256_sha256", "os_protected_nonextractable"),
         keyWith("ecdsa_p256_sha256", "os_protected_nonextractable")},
        {key, keyWith("ECDSA_P256_SHA256", "hardware_tpm"), "dataCorrupted at algorithm"},
        {key, keyWith("ecdsa_p384_sha384", "hardware_tpm"), "dataCorrupted at algorithm"},
        {key, keyWith("ecdsa_p256_sha256", "HARDWARE_TPM"), "dataCorrupted at protectionClass"},
        {key, R"({"keyId":"k","publicKeySpkiDerBase64":"p","algorithm":"ecdsa_p256_sha256"})",
         "keyNotFound protectionClass at $"},
        {key, R"({"keyId":"k","publicKeySPKIDERBase64":"p","algorithm":"ecdsa_p256_sha256",)"
              R"("protectionClass":"hardware_tpm"})",
         "keyNotFound publicKeySpkiDerBase64 at $"},
        {signature, R"({"signedPayloadBase64":"p","algorithm":"ecdsa_p256_sha256"})",
         "keyNotFound signatureDerBase64 at $"},
        {signature, R"({"signatureDerBase64":"s","algorithm":"ecdsa_p256_sha256"})",
         "keyNotFound signedPayloadBase64 at $"},
        {signature, R"({"signatureDerBase64":"s","signedPayloadBase64":"p"})", "keyNotFound algorithm at $"},
    };
    // These inputs hold no credential, so a failing row may print its whole JSON.
    for (const auto& c : cases) EXPECT_EQ(c.outcome(c.json), canonical(c.expected)) << c.json;

    // Replies as different as null and an object give equal values, because nothing of the reply
    // is kept.
    EXPECT_TRUE(readJSON<EnvironmentAddResponse>("null") == readJSON<EnvironmentAddResponse>(R"({"a":1})"));
}

// The request-side sets: exact strings both ways.
TEST(HostServicesCoding, RequestSideSetsAreStrict) {
    EXPECT_EQ(coding::encode(WindowsSandboxSetupMode::elevated), JSONValue("elevated"));
    EXPECT_EQ(coding::encode(WindowsSandboxSetupMode::unelevated), JSONValue("unelevated"));
    EXPECT_EQ(coding::encode(DeviceKeyProtectionPolicy::hardwareOnly), JSONValue("hardware_only"));
    EXPECT_EQ(coding::encode(DeviceKeyProtectionPolicy::allowOSProtectedNonextractable),
              JSONValue("allow_os_protected_nonextractable"));
    EXPECT_EQ(coding::fromRawValue<DeviceKeyProtectionPolicy>("hardware_only"),
              DeviceKeyProtectionPolicy::hardwareOnly);
    // The C++ spelling is not accepted in place of the wire one. fromRawValue answers an unknown
    // string with nullopt, where decoding one, as below, fails with dataCorrupted.
    EXPECT_EQ(coding::fromRawValue<DeviceKeyProtectionPolicy>("hardwareOnly"), std::nullopt);
    EXPECT_EQ(coding::fromRawValue<WindowsSandboxSetupMode>("Elevated"), std::nullopt);
    EXPECT_EQ(rewrittenOrFailure<WindowsSandboxSetupMode>(R"("unelevated")"), R"("unelevated")");
    EXPECT_EQ(rewrittenOrFailure<WindowsSandboxSetupMode>(R"("Unelevated")"), "dataCorrupted at $");
    EXPECT_EQ(rewrittenOrFailure<DeviceKeyProtectionPolicy>(R"("allow_os_protected_nonextractable")"),
              R"("allow_os_protected_nonextractable")");
    EXPECT_EQ(rewrittenOrFailure<DeviceKeyProtectionPolicy>(R"("allow-os-protected-nonextractable")"),
              "dataCorrupted at $");
}

// Never printed: every check below asserts without showing it.
constexpr std::string_view secretToken = "att-Zq81";

TEST(AttestationCredential, TokenIsWrittenForTheCallerButNeverShown) {
    const std::string token(secretToken);
    const std::string written = R"({"token":")" + token + R"("})";
    const AttestationGenerateResponse response{token};
    // A comparison inside EXPECT_TRUE is used because EXPECT_EQ would print both operands on
    // failure.
    EXPECT_TRUE(readJSON<AttestationGenerateResponse>(written) == response);
    // The token must survive writing, or the caller would get a response without its content. The
    // last argument numbers the row for failure messages, so the input needn't be shown.
    tests::expectCredentialRoundTrip(response, written, 0);
    // Other members are not kept.
    const auto withOthers =
        readJSON<AttestationGenerateResponse>(R"({"issuedAt":5,"token":")" + token + R"(","extra":{"a":[1]}})");
    // issuedAt and extra are gone: the value must be written as the token member alone, the same
    // text as for row 0.
    tests::expectCredentialRoundTrip(withOthers, written, 1);
    // Shows that equality looks at the token although printing hides it. If it didn't, the
    // round-trip checks would pass even with a wrong token.
    EXPECT_FALSE((AttestationGenerateResponse{"other"}) == response);

    tests::expectPrintedRedacted(response, secretToken, 0);
    std::ostringstream printed;
    printed << response;
    // Pins the whole printed text: the type and member names stay visible and just the value is
    // replaced.
    EXPECT_TRUE(printed.str() == "AttestationGenerateResponse{token: <redacted>}");
}

TEST(AttestationCredential, FailuresNeverCarryTheToken) {
    const std::string token(secretToken);
    // This input holds no token, so the failure may be shown and compared as text.
    EXPECT_EQ(tests::failureSummary<AttestationGenerateResponse>(R"({"issuedAt":5})"), "keyNotFound token at $");
    // The token is put where the reader doesn't expect it: in a list, in an object and under a
    // misspelt key. Each read must fail, and an error that quoted the offending input would give
    // the token away.
    const std::string rows[] = {
        R"({"token":[")" + token + R"("]})",
        R"({"token":{"value":")" + token + R"("}})",
        R"({"tokens":")" + token + R"("})",
    };
    // Failures are reported by this number instead of by the JSON, which holds the token.
    int row = 0;
    for (const auto& json : rows) {
        tests::expectFailureHidesSecret<AttestationGenerateResponse>(json, secretToken, row++);
    }
    // A number in place of the text must fail as well, without its digits showing up in the error.
    // By now row is 3, the next number after rows 0 to 2 of the loop.
    tests::expectFailureHidesSecret<AttestationGenerateResponse>(R"({"token":90210})", "90210", row);
}

}  // namespace
}  // namespace zodid
