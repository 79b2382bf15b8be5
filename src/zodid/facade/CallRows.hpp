// The vocabulary the call tables are written in: key rules as verbs, the rows that
// name a method with its keys, and the one params builder every route uses.
//
//   inline constexpr auto readThread =
//       request<ThreadReadResponse>("thread/read", always("threadId"), always("includeTurns"));
//
// A row's keys follow the public method's arguments in order. A call that takes one
// aggregate binds each key to a member instead:
//   from(&ForkThreadArguments::lastTurnID, whenGiven("lastTurnId"))
// The rules check the argument types: `whenGiven` and `nullWhenAbsent` take an
// optional, `onlyWhenTrue` a bool, `threeState` a ThreeStateUpdate, and `always` never
// takes an optional.
#pragma once

#include "zodid/ApprovalMode.hpp"
#include "zodid/JSONValue.hpp"
#include "zodid/ThreadRecord.hpp"
#include "zodid/ThreeStateUpdate.hpp"
#include "zodid/ZodidCallTable.hpp"
#include "zodid/coding/Coding.hpp"

#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace zodid::management_client {

// A params key: a member of the params object, or a member of one of its object
// members (`nested("size", "rows")`).
struct WireKey {
    std::string_view name;
    std::string_view inner;  // empty: the key is `name` itself

    constexpr WireKey(const char* key) : name(key) {}
    constexpr WireKey(std::string_view outer, std::string_view innerKey) : name(outer), inner(innerKey) {}

    [[nodiscard]] std::string path() const {
        return inner.empty() ? std::string(name) : std::string(name) + "." + std::string(inner);
    }
};

constexpr WireKey nested(std::string_view outer, std::string_view inner) { return {outer, inner}; }

template <ZodidKeyRule Rule>
struct Key {
    WireKey key;
    static constexpr ZodidKeyRule rule = Rule;
};

constexpr Key<ZodidKeyRule::always> always(WireKey key) { return {key}; }
constexpr Key<ZodidKeyRule::whenGiven> whenGiven(WireKey key) { return {key}; }
constexpr Key<ZodidKeyRule::onlyWhenTrue> onlyWhenTrue(WireKey key) { return {key}; }
constexpr Key<ZodidKeyRule::nullWhenAbsent> nullWhenAbsent(WireKey key) { return {key}; }
constexpr Key<ZodidKeyRule::threeState> threeState(WireKey key) { return {key}; }

// A key bound to a member of the call's aggregate argument.
template <class Arguments, class Member, ZodidKeyRule Rule>
struct MemberKey {
    using ArgumentsType = Arguments;
    Member Arguments::*member;
    Key<Rule> key;
};

template <class Arguments, class Member, ZodidKeyRule Rule>
constexpr MemberKey<Arguments, Member, Rule> from(Member Arguments::*member, Key<Rule> key) {
    return {member, key};
}

// MARK: - Values

// An argument's wire value. Request-side values with a JSON form of their own go out
// through it; everything else through the coding toolkit (a value set as the raw value
// its model reads, an int64 as the nearest double, lists in order, JSON unchanged).
inline JSONValue wireValue(const ApprovalMode& value) { return value.jsonValue(); }
inline JSONValue wireValue(const ReviewTarget& value) { return value.jsonValue(); }
inline JSONValue wireValue(const ThreadMetadataGitInfoUpdate& value) { return JSONValue(value.jsonObject()); }
template <class T>
JSONValue wireValue(const T& value) {
    return coding::encode(value);
}

template <class T>
inline constexpr bool isOptional = false;
template <class T>
inline constexpr bool isOptional<std::optional<T>> = true;

inline void put(JSONObject& params, const WireKey& key, JSONValue value) {
    if (key.inner.empty()) {
        params.set(std::string(key.name), std::move(value));
        return;
    }
    JSONValue& outer = params[key.name];
    if (!outer.isObject()) outer = JSONValue(JSONObject{});
    outer.objectValue()->set(std::string(key.inner), std::move(value));
}

template <class T>
    requires(!isOptional<T>)
void write(JSONObject& params, const Key<ZodidKeyRule::always>& key, const T& value) {
    put(params, key.key, wireValue(value));
}

template <class T>
void write(JSONObject& params, const Key<ZodidKeyRule::whenGiven>& key, const std::optional<T>& value) {
    if (value) put(params, key.key, wireValue(*value));
}

inline void write(JSONObject& params, const Key<ZodidKeyRule::onlyWhenTrue>& key, std::same_as<bool> auto value) {
    if (value) put(params, key.key, JSONValue(true));
}

template <class T>
void write(JSONObject& params, const Key<ZodidKeyRule::nullWhenAbsent>& key, const std::optional<T>& value) {
    put(params, key.key, value ? wireValue(*value) : JSONValue());
}

template <class T>
void write(JSONObject& params, const Key<ZodidKeyRule::threeState>& key, const ThreeStateUpdate<T>& update) {
    if (const T* value = update.newValue()) {
        put(params, key.key, wireValue(*value));
    } else if (update.kind() == ThreeStateUpdate<T>::Kind::clear) {
        put(params, key.key, JSONValue());
    }
}

// MARK: - Rows

template <class K>
inline constexpr bool isMemberKey = false;
template <class Arguments, class Member, ZodidKeyRule Rule>
inline constexpr bool isMemberKey<MemberKey<Arguments, Member, Rule>> = true;

template <class... Keys>
struct RowKeys {
    std::tuple<Keys...> keys;
    ZodidParamsPresence paramsPresence = ZodidParamsPresence::object;

    static constexpr bool takesAggregate = (isMemberKey<Keys> && ...) && sizeof...(Keys) > 0;
    static_assert(takesAggregate || (!isMemberKey<Keys> && ...), "a row binds all its keys to members, or none");
};

// A request row. `Decoded` is what the answer is read as; the public method returns it,
// or nothing when the row is `acknowledged`.
template <class Decoded, bool ReturnsResult, class... Keys>
struct RequestRow : RowKeys<Keys...> {
    using Result = Decoded;
    using Returned = std::conditional_t<ReturnsResult, Decoded, void>;
    static constexpr ZodidCallKind kind = ZodidCallKind::request;

    std::string_view method;
    ZodidCallCapabilities capabilities = ZodidCallCapabilities::management;

    [[nodiscard]] constexpr RequestRow withoutParams() const {
        static_assert(sizeof...(Keys) == 0, "a call without params has no keys");
        RequestRow copy = *this;
        copy.paramsPresence = ZodidParamsPresence::none;
        return copy;
    }
    [[nodiscard]] constexpr RequestRow withoutParamsWhenEmpty() const {
        RequestRow copy = *this;
        copy.paramsPresence = ZodidParamsPresence::noneWhenEmpty;
        return copy;
    }
    [[nodiscard]] constexpr RequestRow withExperimentalAPI() const {
        RequestRow copy = *this;
        copy.capabilities = ZodidCallCapabilities::experimentalAPI;
        return copy;
    }
};

template <class... Keys>
struct NotificationRow : RowKeys<Keys...> {
    using Returned = void;
    static constexpr ZodidCallKind kind = ZodidCallKind::notification;
    static constexpr ZodidCallCapabilities capabilities = ZodidCallCapabilities::management;

    std::string_view method;
};

// A call that returns its decoded result.
template <class Result, class... Keys>
constexpr RequestRow<Result, true, Keys...> request(std::string_view method, Keys... keys) {
    return {{std::tuple<Keys...>(keys...)}, method};
}

// A call that returns nothing: the answer is decoded as `Acknowledgement` and dropped.
template <class Acknowledgement, class... Keys>
constexpr RequestRow<Acknowledgement, false, Keys...> acknowledged(std::string_view method, Keys... keys) {
    return {{std::tuple<Keys...>(keys...)}, method};
}

template <class... Keys>
constexpr NotificationRow<Keys...> notification(std::string_view method, Keys... keys) {
    return {{std::tuple<Keys...>(keys...)}, method};
}

// A list of rows by address: `RowList<&readThread, &forkThread>`. Membership is a
// question of template identity, so it needs no address comparison at compile time.
template <auto... Rows>
struct RowList {};

template <auto... Rows, auto... More>
constexpr RowList<Rows..., More...> operator+(RowList<Rows...>, RowList<More...>) {
    return {};
}

template <auto Row, auto... Rows>
constexpr bool contains(RowList<Rows...>) {
    return (std::is_same_v<RowList<Row>, RowList<Rows>> || ...);
}

// MARK: - Building params and describing rows

// The params of one call of `row` with the public method's arguments; nothing when the
// request carries no "params" member.
template <class Row, class... Arguments>
std::optional<JSONValue> buildParams(const Row& row, const Arguments&... arguments) {
    JSONObject params;
    if constexpr (Row::takesAggregate) {
        static_assert(sizeof...(Arguments) == 1, "an aggregate row takes one argument");
        const auto& aggregate = std::get<0>(std::forward_as_tuple(arguments...));
        std::apply(
            [&](const auto&... key) {
                (
                    [&] {
                        using KeyType = std::remove_cvref_t<decltype(key)>;
                        static_assert(std::is_same_v<typename KeyType::ArgumentsType,
                                                     std::remove_cvref_t<decltype(aggregate)>>,
                                      "the key belongs to another aggregate");
                        write(params, key.key, aggregate.*(key.member));
                    }(),
                    ...);
            },
            row.keys);
    } else {
        static_assert(sizeof...(Arguments) == std::tuple_size_v<decltype(row.keys)>, "one key per argument");
        const auto values = std::forward_as_tuple(arguments...);
        [&]<std::size_t... Index>(std::index_sequence<Index...>) {
            (write(params, std::get<Index>(row.keys), std::get<Index>(values)), ...);
        }(std::index_sequence_for<Arguments...>{});
    }
    switch (row.paramsPresence) {
        case ZodidParamsPresence::object: return JSONValue(std::move(params));
        case ZodidParamsPresence::none: return std::nullopt;
        case ZodidParamsPresence::noneWhenEmpty:
            if (params.empty()) return std::nullopt;
            return JSONValue(std::move(params));
    }
    return JSONValue(std::move(params));
}

template <ZodidKeyRule Rule>
ZodidCallKey describeKey(const Key<Rule>& key) {
    return {key.key.path(), Rule};
}

template <class Arguments, class Member, ZodidKeyRule Rule>
ZodidCallKey describeKey(const MemberKey<Arguments, Member, Rule>& key) {
    return describeKey(key.key);
}

template <class Row>
ZodidCallDescription describe(const Row& row) {
    ZodidCallDescription description;
    description.method = std::string(row.method);
    description.kind = Row::kind;
    description.paramsPresence = row.paramsPresence;
    description.capabilities = row.capabilities;
    std::apply([&](const auto&... key) { (description.keys.push_back(describeKey(key)), ...); }, row.keys);
    return description;
}

template <auto... Rows>
std::vector<ZodidCallDescription> describeAll(RowList<Rows...>) {
    return {describe(*Rows)...};
}

}  // namespace zodid::management_client
