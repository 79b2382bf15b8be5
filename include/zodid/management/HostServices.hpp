// Results and request-side value sets of the host-service methods: remote control, the
// Windows sandbox, execution environments, device keys and attestation. Every value set
// here is strict: a string outside its table, in any letter case, fails.
#pragma once

#include "zodid/coding/MemberlessResult.hpp"
#include "zodid/coding/ModelCoding.hpp"
#include "zodid/coding/ValueSet.hpp"

#include <array>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace zodid {

enum class RemoteControlConnectionStatus { disabled, connecting, connected, errored };
enum class WindowsSandboxReadiness { ready, notConfigured, updateRequired };
// Request side: sent as "mode" of "windowsSandbox/setupStart".
enum class WindowsSandboxSetupMode { elevated, unelevated };
// Request side: sent as "protectionPolicy" of "device/key/create".
enum class DeviceKeyProtectionPolicy { hardwareOnly, allowOSProtectedNonextractable };
// ECDSA on the P-256 curve with SHA-256.
enum class DeviceKeyAlgorithm { ecdsaP256SHA256 };
enum class DeviceKeyProtectionClass { hardwareSecureEnclave, hardwareTPM, osProtectedNonextractable };

}  // namespace zodid

template <>
struct zodid::coding::ValueSetTraits<zodid::RemoteControlConnectionStatus> {
    static constexpr std::string_view typeName = "RemoteControlConnectionStatus";
    static constexpr std::array rawValues{valueCase(RemoteControlConnectionStatus::disabled, "disabled"),
                                          valueCase(RemoteControlConnectionStatus::connecting, "connecting"),
                                          valueCase(RemoteControlConnectionStatus::connected, "connected"),
                                          valueCase(RemoteControlConnectionStatus::errored, "errored")};
};

template <>
struct zodid::coding::ValueSetTraits<zodid::WindowsSandboxReadiness> {
    static constexpr std::string_view typeName = "WindowsSandboxReadiness";
    static constexpr std::array rawValues{valueCase(WindowsSandboxReadiness::ready, "ready"),
                                          valueCase(WindowsSandboxReadiness::notConfigured, "notConfigured"),
                                          valueCase(WindowsSandboxReadiness::updateRequired, "updateRequired")};
};

template <>
struct zodid::coding::ValueSetTraits<zodid::WindowsSandboxSetupMode> {
    static constexpr std::string_view typeName = "WindowsSandboxSetupMode";
    static constexpr std::array rawValues{valueCase(WindowsSandboxSetupMode::elevated, "elevated"),
                                          valueCase(WindowsSandboxSetupMode::unelevated, "unelevated")};
};

template <>
struct zodid::coding::ValueSetTraits<zodid::DeviceKeyProtectionPolicy> {
    static constexpr std::string_view typeName = "DeviceKeyProtectionPolicy";
    static constexpr std::array rawValues{
        valueCase(DeviceKeyProtectionPolicy::hardwareOnly, "hardware_only"),
        valueCase(DeviceKeyProtectionPolicy::allowOSProtectedNonextractable, "allow_os_protected_nonextractable")};
};

template <>
struct zodid::coding::ValueSetTraits<zodid::DeviceKeyAlgorithm> {
    static constexpr std::string_view typeName = "DeviceKeyAlgorithm";
    static constexpr std::array rawValues{valueCase(DeviceKeyAlgorithm::ecdsaP256SHA256, "ecdsa_p256_sha256")};
};

template <>
struct zodid::coding::ValueSetTraits<zodid::DeviceKeyProtectionClass> {
    static constexpr std::string_view typeName = "DeviceKeyProtectionClass";
    static constexpr std::array rawValues{
        valueCase(DeviceKeyProtectionClass::hardwareSecureEnclave, "hardware_secure_enclave"),
        valueCase(DeviceKeyProtectionClass::hardwareTPM, "hardware_tpm"),
        valueCase(DeviceKeyProtectionClass::osProtectedNonextractable, "os_protected_nonextractable")};
};

namespace zodid {

// The result of "remoteControl/enable", "remoteControl/disable" and "remoteControl/status/read".
struct RemoteControlStatusResponse {
    RemoteControlConnectionStatus status = RemoteControlConnectionStatus::disabled;
    std::string serverName;
    std::string installationID;
    std::optional<std::string> environmentID;

    friend bool operator==(const RemoteControlStatusResponse&, const RemoteControlStatusResponse&) = default;
    static RemoteControlStatusResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// The result of "windowsSandbox/readiness".
struct WindowsSandboxReadinessResponse {
    WindowsSandboxReadiness status = WindowsSandboxReadiness::ready;

    friend bool operator==(const WindowsSandboxReadinessResponse&, const WindowsSandboxReadinessResponse&) = default;
    static WindowsSandboxReadinessResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// The result of "windowsSandbox/setupStart".
struct WindowsSandboxSetupStartResponse {
    bool started = false;

    friend bool operator==(const WindowsSandboxSetupStartResponse&,
                           const WindowsSandboxSetupStartResponse&) = default;
    static WindowsSandboxSetupStartResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// The result of "environment/add": it carries nothing.
struct EnvironmentAddResponse : coding::MemberlessResult<EnvironmentAddResponse> {};

// The result of "device/key/create" and "device/key/public". The key is Base64 text of
// its DER-encoded SubjectPublicKeyInfo, passed through unchanged.
struct DeviceKeyCreateResponse {
    std::string keyID;
    std::string publicKeySPKIDERBase64;
    DeviceKeyAlgorithm algorithm = DeviceKeyAlgorithm::ecdsaP256SHA256;
    DeviceKeyProtectionClass protectionClass = DeviceKeyProtectionClass::hardwareSecureEnclave;

    friend bool operator==(const DeviceKeyCreateResponse&, const DeviceKeyCreateResponse&) = default;
    static DeviceKeyCreateResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// The result of "device/key/sign"; both texts are Base64, passed through unchanged.
struct DeviceKeySignResponse {
    std::string signatureDERBase64;
    std::string signedPayloadBase64;
    DeviceKeyAlgorithm algorithm = DeviceKeyAlgorithm::ecdsaP256SHA256;

    friend bool operator==(const DeviceKeySignResponse&, const DeviceKeySignResponse&) = default;
    static DeviceKeySignResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// An attestation's result. `token` is a credential: its JSON form keeps it, but the
// printer below shows "<redacted>" in its place and no error text carries it.
struct AttestationGenerateResponse {
    std::string token;

    friend bool operator==(const AttestationGenerateResponse&, const AttestationGenerateResponse&) = default;
    static AttestationGenerateResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// Also what the test framework uses to show a value, so the token never reaches a log.
std::ostream& operator<<(std::ostream& stream, const AttestationGenerateResponse& response);

}  // namespace zodid
