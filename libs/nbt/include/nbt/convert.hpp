#pragma once
// Conversions around NbtTag: from JSON values, of sign text lines between their JSON-text and
// NBT forms, and to a generic self-describing value.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "nbt/error.hpp"
#include "nbt/tag.hpp"
#include "tarn_binutils/result.hpp"

namespace nbt {

// JSON nested deeper than this is refused rather than converted recursively.
inline constexpr int kMaxJsonDepth = 512;

// A JSON value as NBT: null fails; booleans become Bytes; integers the smallest of Byte, Short,
// Int, Long; floats Float when a 32-bit float holds them, otherwise Double; arrays of integers
// become Byte-, Int- or LongArrays, other arrays Lists; objects Compounds in member order.
tarn::Result<NbtTag, NbtError> json_to_nbt(const nlohmann::json& value);

// Brings one sign text line into the wanted form. `stored_as_nbt`: the line is an NBT text value
// (otherwise a String holding JSON text); `want_nbt`: the client takes NBT text. A null `line`
// is an absent line. An NBT line whose JSON text takes more than a String holds (65,535 bytes of
// modified UTF-8) fails; one whose least size (`least_json_text_size`) already does is not
// written out first.
tarn::Result<NbtTag, NbtError> json_text_to_nbt(bool stored_as_nbt, const NbtTag* line, bool want_nbt);

// The JSON value of an NBT value: numbers stay numbers (a non-finite float becomes null),
// lists and arrays become arrays, compounds objects.
nlohmann::json nbt_to_json(const NbtTag& tag);

// At least the bytes of the compact JSON text of `nbt_to_json(tag)`, in UTF-8 or modified UTF-8,
// counted without building it: a byte per number, two quotes and a byte per byte of a string (an
// invalid byte becomes the three bytes of U+FFFD), and the brackets, braces, colons and commas
// around values. The count stops soon after it passes `limit`, so that it costs no more than
// that many bytes' worth of walking, whatever the tag's size.
std::uint64_t least_json_text_size(const NbtTag& tag, std::uint64_t limit) noexcept;

// A generic self-describing value, keeping the width and signedness of every number.
struct GenericValue {
    using Bytes = std::vector<std::uint8_t>;
    using Seq = std::vector<GenericValue>;
    using Map = std::vector<std::pair<GenericValue, GenericValue>>;
    using Value = std::variant<std::int8_t, std::int16_t, std::int32_t, std::int64_t, float, double, std::string,
                               Bytes, Seq, Map>;

    Value value;

    // Declared here and defined below, where the type is complete: a Map holds pairs of
    // GenericValue, which cannot be built, copied or destroyed before then.
    GenericValue();
    template <class V>
        requires std::is_constructible_v<Value, V&&>
    GenericValue(V&& v) : value(std::forward<V>(v)) {}
    GenericValue(const GenericValue& other);
    GenericValue(GenericValue&& other) noexcept;
    GenericValue& operator=(const GenericValue& other);
    GenericValue& operator=(GenericValue&& other) noexcept;
    ~GenericValue();

    template <class T>
    const T* get_if() const noexcept { return std::get_if<T>(&value); }
    friend bool operator==(const GenericValue& a, const GenericValue& b);
};

inline GenericValue::GenericValue() = default;
inline GenericValue::GenericValue(const GenericValue& other) = default;
inline GenericValue::GenericValue(GenericValue&& other) noexcept = default;
inline GenericValue& GenericValue::operator=(const GenericValue& other) = default;
inline GenericValue& GenericValue::operator=(GenericValue&& other) noexcept = default;
inline GenericValue::~GenericValue() = default;
inline bool operator==(const GenericValue& a, const GenericValue& b) { return a.value == b.value; }

GenericValue nbt_to_generic_value(NbtTag tag);

}  // namespace nbt
