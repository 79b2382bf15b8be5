// Declarative member tables: a model lists each member once with its wire key(s) and
// how it is read, and both its reader and its writer come from that list.
//
// The one shape of every model: its public header declares the type and its codec,
// and the member table lives in the model's .cpp, so each decoder compiles once.
//
//   // Example.hpp
//   struct Example {
//       std::string id;
//       std::optional<std::string> name;
//       std::vector<std::string> tags;
//       friend bool operator==(const Example&, const Example&) = default;
//       static Example fromJSON(const coding::Decoder& decoder);
//       [[nodiscard]] JSONValue toJSON() const;
//   };
//
//   // Example.cpp
//   namespace {
//   const auto& exampleFields() {
//       static const auto fields = coding::fields(
//           coding::required(&Example::id, "id"),
//           coding::optional(&Example::name, {"displayName", "display_name"}),
//           coding::defaulted(&Example::tags, "tags"));
//       return fields;
//   }
//   }  // namespace
//   Example Example::fromJSON(const coding::Decoder& decoder) {
//       return coding::decodeFieldObject<Example>(decoder, exampleFields());
//   }
//   JSONValue Example::toJSON() const { return coding::encodeFieldValue(*this, exampleFields()); }
//
// Headers include "zodid/coding/ModelCoding.hpp" (JSONValue and the Decoder's name),
// not the whole toolkit. A write-only value (a request parameter the library only
// sends) offers `jsonValue()` or `jsonObject()` instead of `toJSON()`, so that it has
// no codec and cannot be read by accident.
//
// Reading visits the table in order, so a `defaultedBy` member may depend on members
// listed before it. Writing follows table order, uses each member's write key (the
// first form unless `writingKey` says otherwise) and leaves absent optionals out.
#pragma once

#include "zodid/coding/Codecs.hpp"

#include <concepts>
#include <functional>
#include <tuple>
#include <string>
#include <string_view>
#include <type_traits>

namespace zodid::coding {

enum class Presence { required, optional, defaulted };

struct NoDefault {};

template <class Model, class Member, class Codec, Presence presence, class Default = NoDefault>
struct Field {
    Member Model::*member;
    Keys keys;
    std::string_view writeKey;
    Default makeDefault;  // (const Model& readSoFar) -> value, for defaulted members
    bool writesNullWhenAbsent = false;
    bool writes = true;

    // Reads and writes the member's value (an optional's payload) with another codec.
    template <class OtherCodec>
    [[nodiscard]] constexpr Field<Model, Member, OtherCodec, presence, Default> with() const {
        return {member, keys, writeKey, makeDefault, writesNullWhenAbsent, writes};
    }
    [[nodiscard]] constexpr Field writingKey(std::string_view key) const {
        Field copy = *this;
        copy.writeKey = key;
        return copy;
    }
    // An absent optional is written as null instead of being left out.
    [[nodiscard]] constexpr Field writingNullWhenAbsent() const {
        Field copy = *this;
        copy.writesNullWhenAbsent = true;
        return copy;
    }
    // Read only: the member is never written.
    [[nodiscard]] constexpr Field readOnly() const {
        Field copy = *this;
        copy.writes = false;
        return copy;
    }

    void read(const Decoder& decoder, Model& model) const {
        if constexpr (presence == Presence::required) {
            model.*member = decoder.required<Member, Codec>(keys);
        } else if constexpr (presence == Presence::optional) {
            model.*member = decoder.optional<typename Member::value_type, Codec>(keys);
        } else {
            auto value = decoder.optional<Member, Codec>(keys);
            model.*member = value ? std::move(*value) : makeDefault(model);
        }
    }

    void write(const Model& model, JSONObject& object) const {
        if (!writes) return;
        const auto& value = model.*member;
        if constexpr (presence == Presence::optional) {
            if (value.has_value()) {
                object.set(std::string(writeKey), Codec::encode(*value));
            } else if (writesNullWhenAbsent) {
                object.set(std::string(writeKey), JSONValue());
            }
        } else {
            object.set(std::string(writeKey), Codec::encode(value));
        }
    }
};

template <class Model, class Member>
[[nodiscard]] constexpr auto required(Member Model::*member, Keys keys) {
    return Field<Model, Member, JSONCodec<Member>, Presence::required>{member, keys, keys.first(), {}};
}

template <class Model, class Value>
[[nodiscard]] constexpr auto optional(std::optional<Value> Model::*member, Keys keys) {
    return Field<Model, std::optional<Value>, JSONCodec<Value>, Presence::optional>{member, keys, keys.first(), {}};
}

namespace detail {
template <class Member>
struct ConstantDefault {
    Member value;
    template <class Model>
    Member operator()(const Model&) const {
        return value;
    }
};

// Made afresh on each read, so a table holds no object that exit destroys while
// library threads may still decode with it.
template <class Member>
struct EmptyDefault {
    template <class Model>
    Member operator()(const Model&) const {
        return Member{};
    }
};
}  // namespace detail

// Missing or null reads as the member type's empty value.
template <class Model, class Member>
[[nodiscard]] constexpr auto defaulted(Member Model::*member, Keys keys) {
    return Field<Model, Member, JSONCodec<Member>, Presence::defaulted, detail::EmptyDefault<Member>>{
        member, keys, keys.first(), {}};
}

// Missing or null reads as `fallback`.
template <class Model, class Member>
[[nodiscard]] auto defaulted(Member Model::*member, Keys keys, std::type_identity_t<Member> fallback) {
    return Field<Model, Member, JSONCodec<Member>, Presence::defaulted, detail::ConstantDefault<Member>>{
        member, keys, keys.first(), detail::ConstantDefault<Member>{std::move(fallback)}};
}

// Missing or null reads as `makeDefault(model)`, computed from the members read before.
template <class Model, class Member, class MakeDefault>
[[nodiscard]] auto defaultedBy(Member Model::*member, Keys keys, MakeDefault makeDefault) {
    return Field<Model, Member, JSONCodec<Member>, Presence::defaulted, MakeDefault>{member, keys, keys.first(),
                                                                                 std::move(makeDefault)};
}

template <class... FieldTypes>
[[nodiscard]] auto fields(FieldTypes... entries) {
    return std::tuple<FieldTypes...>(std::move(entries)...);
}

template <class T>
concept HasFieldTable = requires { T::codingFields(); };

// A model that carries its own tag in "type" (one case of a union tagged by "type"):
// `static constexpr std::string_view codingTag = "...";`. The tag is written as the
// first member; reading leaves "type" to the union.
template <class T>
concept TaggedModel = requires {
    { T::codingTag } -> std::convertible_to<std::string_view>;
};

// Reads every member of the table into `model` from the object at `decoder`.
template <class Model>
void decodeFields(const Decoder& decoder, Model& model) {
    (void)decoder.object();  // a model is always an object
    std::apply([&](const auto&... field) { (field.read(decoder, model), ...); }, Model::codingFields());
}

// Writes every member of the table, in table order, into `object`.
template <class Model>
void encodeFields(const Model& model, JSONObject& object) {
    std::apply([&](const auto&... field) { (field.write(model, object), ...); }, Model::codingFields());
}

// A whole model read through its table (for hand-written readers that adjust it after).
template <class Model>
[[nodiscard]] Model decodeFieldObject(const Decoder& decoder) {
    Model model{};
    decodeFields(decoder, model);
    return model;
}

// A whole model's object: its tag first when it has one, then its table's members.
template <class Model>
[[nodiscard]] JSONObject encodeFieldObject(const Model& model) {
    JSONObject object;
    if constexpr (TaggedModel<Model>) object.set("type", JSONValue(std::string(Model::codingTag)));
    encodeFields(model, object);
    return object;
}

// The same, for a table kept in the model's .cpp and passed in.
template <class Model, class Table>
void decodeFields(const Decoder& decoder, Model& model, const Table& table) {
    (void)decoder.object();
    std::apply([&](const auto&... field) { (field.read(decoder, model), ...); }, table);
}

template <class Model, class Table>
void encodeFields(const Model& model, JSONObject& object, const Table& table) {
    std::apply([&](const auto&... field) { (field.write(model, object), ...); }, table);
}

template <class Model, class Table>
[[nodiscard]] Model decodeFieldObject(const Decoder& decoder, const Table& table) {
    Model model{};
    decodeFields(decoder, model, table);
    return model;
}

template <class Model, class Table>
[[nodiscard]] JSONObject encodeFieldObject(const Model& model, const Table& table) {
    JSONObject object;
    if constexpr (TaggedModel<Model>) object.set("type", JSONValue(std::string(Model::codingTag)));
    encodeFields(model, object, table);
    return object;
}

template <class Model, class Table>
[[nodiscard]] JSONValue encodeFieldValue(const Model& model, const Table& table) {
    return JSONValue(encodeFieldObject(model, table));
}

template <class T>
struct JSONCodec<T, std::enable_if_t<HasFieldTable<T> && !HandWrittenCoding<T>>> {
    static T decode(const Decoder& decoder) { return decodeFieldObject<T>(decoder); }
    static JSONValue encode(const T& model) { return JSONValue(encodeFieldObject(model)); }
};

}  // namespace zodid::coding
