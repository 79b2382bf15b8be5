// The signed-in account, the login flows and the authentication status: the results of
// "account/read", "account/login/start", "account/login/cancel" and "getAuthStatus", the
// params of the account notifications, and their typed form for the control session.
// The strings these carry (account type, plan, login type, ...) are kept as received.
#pragma once

#include "zodid/coding/ModelCoding.hpp"
#include "zodid/coding/ValueSet.hpp"
#include "zodid/management/RateLimits.hpp"

#include <array>
#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace zodid {

// A plain record, not a union: `type` is any string.
struct ZodidAccount {
    std::string type;
    std::optional<std::string> email;
    std::optional<std::string> planType;
    std::optional<JSONValue> credentialSource;  // any JSON value; null reads as absent

    friend bool operator==(const ZodidAccount&, const ZodidAccount&) = default;
    static ZodidAccount fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// The result of "account/read".
struct AccountReadResponse {
    std::optional<ZodidAccount> account;
    bool requiresZazazoAuth = false;

    friend bool operator==(const AccountReadResponse&, const AccountReadResponse&) = default;
    static AccountReadResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// The result of "account/login/start", for every login type.
struct AccountLoginResponse {
    std::string type;
    std::optional<std::string> loginID;
    std::optional<std::string> authURL;
    std::optional<std::string> verificationURL;
    std::optional<std::string> userCode;

    friend bool operator==(const AccountLoginResponse&, const AccountLoginResponse&) = default;
    static AccountLoginResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// The result of "account/login/cancel".
struct AccountLoginCancelResponse {
    std::string status;

    friend bool operator==(const AccountLoginCancelResponse&, const AccountLoginCancelResponse&) = default;
    static AccountLoginCancelResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// The result of "getAuthStatus". `authToken` is a credential: its JSON form keeps it for
// the caller who asked for it, but the printer below shows "<redacted>" in its place and
// no error text carries it.
struct AuthStatusResponse {
    std::optional<std::string> authMethod;
    std::optional<std::string> authToken;
    std::optional<bool> requiresZazazoAuth;  // absent stays absent, unlike the account read

    friend bool operator==(const AuthStatusResponse&, const AuthStatusResponse&) = default;
    static AuthStatusResponse fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// Also what the test framework uses to show a value, so a token never reaches a log.
std::ostream& operator<<(std::ostream& stream, const AuthStatusResponse& status);

// The params of "account/updated".
struct AccountUpdatedNotification {
    std::optional<std::string> authMode;
    std::optional<std::string> planType;

    friend bool operator==(const AccountUpdatedNotification&, const AccountUpdatedNotification&) = default;
    static AccountUpdatedNotification fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// The params of "account/login/completed".
struct AccountLoginCompletedNotification {
    std::optional<std::string> loginID;
    bool success = false;
    std::optional<std::string> error;

    friend bool operator==(const AccountLoginCompletedNotification&,
                           const AccountLoginCompletedNotification&) = default;
    static AccountLoginCompletedNotification fromJSON(const coding::Decoder& decoder);
    [[nodiscard]] JSONValue toJSON() const;
};

// The brand a RureRAV login start may name (sent as "appBrand"); read strictly.
enum class AccountLoginAppBrand { zodid, rurerav };

}  // namespace zodid

template <>
struct zodid::coding::ValueSetTraits<zodid::AccountLoginAppBrand> {
    static constexpr std::string_view typeName = "AccountLoginAppBrand";
    static constexpr std::array rawValues{valueCase(AccountLoginAppBrand::zodid, "zodid"),
                                          valueCase(AccountLoginAppBrand::rurerav, "rurerav")};
};

namespace zodid {

// The typed form of the three account notifications. It has no JSON form of its own:
// it comes from accountControlNotification below.
class ZodidAccountControlNotification {
public:
    // The cases, in the order of Payload's alternatives.
    enum class Kind : std::size_t { accountUpdated, rateLimitsUpdated, loginCompleted };
    using Payload = std::variant<AccountUpdatedNotification, AccountRateLimitsUpdatedNotification,
                                 AccountLoginCompletedNotification>;

    static ZodidAccountControlNotification accountUpdated(AccountUpdatedNotification payload) {
        return ZodidAccountControlNotification(Payload(std::move(payload)));
    }
    static ZodidAccountControlNotification rateLimitsUpdated(AccountRateLimitsUpdatedNotification payload) {
        return ZodidAccountControlNotification(Payload(std::move(payload)));
    }
    static ZodidAccountControlNotification loginCompleted(AccountLoginCompletedNotification payload) {
        return ZodidAccountControlNotification(Payload(std::move(payload)));
    }

    [[nodiscard]] Kind kind() const noexcept { return static_cast<Kind>(payload_.index()); }
    [[nodiscard]] const Payload& payload() const noexcept { return payload_; }
    template <Kind K>
    [[nodiscard]] const std::variant_alternative_t<static_cast<std::size_t>(K), Payload>* get_if() const noexcept {
        return std::get_if<static_cast<std::size_t>(K)>(&payload_);
    }

    friend bool operator==(const ZodidAccountControlNotification&, const ZodidAccountControlNotification&) = default;

private:
    explicit ZodidAccountControlNotification(Payload payload) : payload_(std::move(payload)) {}

    Payload payload_;
};

// The typed form of a server notification: its method, compared exactly, picks the case
// and its params must read as that case's payload. Any other method, absent params and
// params that do not read give nothing; the reading failure is dropped on purpose.
[[nodiscard]] std::optional<ZodidAccountControlNotification> accountControlNotification(
    std::string_view method, const std::optional<JSONValue>& params);

}  // namespace zodid
