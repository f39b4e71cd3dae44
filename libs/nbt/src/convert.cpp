/*
 * Converts between nlohmann JSON values and NBT tags, and from NBT tags to GenericValue. convert
 * picks the narrowest integer tag, a Float only when it holds the number closely, and an array tag
 * for an array of integers; nbt_to_json maps each kind back. json_text_to_nbt moves a text line
 * between its JSON-text string form and its NBT form. Before dumping a line to text, it asks
 * least_json_text_size, a lower bound that stops counting past a limit, whether the text could
 * fit.
 */
#include "nbt/convert.hpp"

#include <cfloat>
#include <cmath>
#include <limits>

#include "nbt/writer.hpp"

namespace nbt {

namespace {

using json = nlohmann::json;
template <class T>
using R = tarn::Result<T, NbtError>;

NbtError null_error() { return NbtError::custom("JSON null is not supported in NBT"); }

// Tests from the smallest kind up: 100 is a Byte, 300 a Short, 70000 an Int and 2^40 a Long.
NbtTag integer_tag(std::int64_t v) {
    if (v >= INT8_MIN && v <= INT8_MAX) return NbtTag(static_cast<std::int8_t>(v));
    if (v >= INT16_MIN && v <= INT16_MAX) return NbtTag(static_cast<std::int16_t>(v));
    if (v >= INT32_MIN && v <= INT32_MAX) return NbtTag(static_cast<std::int32_t>(v));
    return NbtTag(v);
}

// NaN and magnitudes past FLT_MAX stay Double. The test is an absolute difference: 0.5 is exact as
// a float and becomes a Float, while 0.1 as a float differs by about 1.5e-9 and stays a Double.
NbtTag float_tag_of(double x) {
    // Float when a 32-bit float holds the value to within the double epsilon.
    if (std::fabs(x) <= static_cast<double>(FLT_MAX)) {
        float f = static_cast<float>(x);
        if (std::fabs(x - static_cast<double>(f)) < 2.220446049250313e-16) return NbtTag(f);
    }
    return NbtTag(x);
}

// The integer of a JSON number when it lies in the signed 64-bit range.
std::optional<std::int64_t> as_i64(const json& v) {
    // nlohmann counts unsigned numbers as integers too, so they are handled apart. One above
    // INT64_MAX gives nullopt, which keeps its array from becoming an integer array.
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
    }
    return std::nullopt;
}

// Each nested element is converted at depth + 1, and past kMaxJsonDepth the whole conversion
// fails.
R<NbtTag> convert(const json& v, int depth) {
    if (depth > kMaxJsonDepth) return tarn::unexpected(NbtError::custom("JSON nested too deeply for NBT"));
    switch (v.type()) {
        case json::value_t::null:
        case json::value_t::discarded: return tarn::unexpected(null_error());
        case json::value_t::boolean: return NbtTag(static_cast<std::int8_t>(v.get<bool>() ? 1 : 0));
        case json::value_t::number_integer: return integer_tag(v.get<std::int64_t>());
        case json::value_t::number_unsigned: {
            auto u = v.get<std::uint64_t>();
            if (u <= static_cast<std::uint64_t>(INT64_MAX)) return integer_tag(static_cast<std::int64_t>(u));
            // Past INT64_MAX the number goes through float_tag_of as a double; 2^63 is exact in a
            // float and so becomes a Float.
            return float_tag_of(static_cast<double>(u));
        }
        case json::value_t::number_float: return float_tag_of(v.get<double>());
        case json::value_t::string: return NbtTag(v.get_ref<const std::string&>());
        case json::value_t::binary: {
            const auto& b = v.get_binary();
            return NbtTag(ByteArray(b.begin(), b.end()));
        }
        case json::value_t::array: {
            if (v.empty()) return NbtTag(NbtList{});
            // Finds the smallest array kind that holds every element, stopping at the first
            // non-integer: [1, -2] gives a ByteArray, [1, 300] an IntArray, [1, 2^40] a LongArray
            // and [1, 2.5] a list.
            bool all_integers = true, bytes = true, ints = true;
            for (const auto& e : v) {
                auto i = as_i64(e);
                if (!i) {
                    all_integers = false;
                    break;
                }
                if (*i < INT8_MIN || *i > INT8_MAX) bytes = false;
                if (*i < INT32_MIN || *i > INT32_MAX) ints = false;
            }
            if (all_integers) {
                if (bytes) {
                    ByteArray a;
                    a.reserve(v.size());
                    // Each byte is stored unsigned, so -2 is kept as 0xFE, which nbt_to_json gives
                    // back as 254.
                    for (const auto& e : v) a.push_back(static_cast<std::uint8_t>(static_cast<std::int8_t>(*as_i64(e))));
                    return NbtTag(std::move(a));
                }
                if (ints) {
                    IntArray a;
                    a.reserve(v.size());
                    for (const auto& e : v) a.push_back(static_cast<std::int32_t>(*as_i64(e)));
                    return NbtTag(std::move(a));
                }
                LongArray a;
                a.reserve(v.size());
                for (const auto& e : v) a.push_back(*as_i64(e));
                return NbtTag(std::move(a));
            }
            NbtList list;
            list.reserve(v.size());
            // Elements may differ in kind, as in [1, "a"], and such a mixed list is written only
            // in the writer's dynamic form. A failing element fails the whole conversion.
            for (const auto& e : v) list.push_back(TARN_TRY(convert(e, depth + 1)));
            return NbtTag(std::move(list));
        }
        case json::value_t::object: {
            NbtCompound c;
            c.reserve(v.size());
            // Members come in nlohmann's order, which is sorted by name by default. A failing
            // member fails the whole object.
            for (const auto& [name, member] : v.items()) c.insert(name, TARN_TRY(convert(member, depth + 1)));
            return NbtTag(std::move(c));
        }
    }
    return tarn::unexpected(null_error());
}

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

tarn::Result<NbtTag, NbtError> json_to_nbt(const nlohmann::json& value) { return convert(value, 0); }

// NaN and infinite floats become null, which json_to_nbt refuses, so they do not survive a round
// trip. Every integer kind widens to int64, so a Byte made from a boolean comes back as 0 or 1.
nlohmann::json nbt_to_json(const NbtTag& tag) {
    return std::visit(
        [](const auto& v) -> json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
                double d = static_cast<double>(v);
                if (!std::isfinite(d)) return nullptr;
                return d;
            } else if constexpr (std::is_integral_v<T>) {
                return static_cast<std::int64_t>(v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                return v;
            } else if constexpr (std::is_same_v<T, ByteArray>) {
                json a = json::array();
                for (auto b : v) a.push_back(static_cast<std::uint64_t>(b));
                return a;
            } else if constexpr (std::is_same_v<T, IntArray> || std::is_same_v<T, LongArray>) {
                json a = json::array();
                for (auto x : v) a.push_back(static_cast<std::int64_t>(x));
                return a;
            } else if constexpr (std::is_same_v<T, NbtList>) {
                json a = json::array();
                for (const auto& e : v) a.push_back(nbt_to_json(e));
                return a;
            } else {
                json o = json::object();
                for (const auto& [name, value] : v) o[name] = nbt_to_json(value);
                return o;
            }
        },
        tag.value());
}

// With no line, the result is empty text: the empty string in NBT form, or its JSON text "" in
// string form. A line already in the wanted form is copied.
tarn::Result<NbtTag, NbtError> json_text_to_nbt(bool stored_as_nbt, const NbtTag* line, bool want_nbt) {
    if (!line) return want_nbt ? NbtTag(std::string()) : NbtTag(std::string("\"\""));
    if (stored_as_nbt == want_nbt) return *line;
    if (want_nbt) {
        const auto* text = line->get_if<std::string>();
        if (!text) return *line;
        // One JSON value, optionally surrounded by JSON white space; nothing else.
        std::string_view body = *text;
        while (!body.empty() && is_json_space(body.front())) body.remove_prefix(1);
        // Blank text stays a string. So does text whose first non-space byte is 0xEF, the first
        // byte of a UTF-8 byte-order mark, so a marked text is never taken as JSON.
        if (body.empty() || static_cast<unsigned char>(body.front()) == 0xEF) return *line;  // no byte-order mark
        // With exceptions off, text that is not exactly one JSON value gives a discarded value,
        // and the line stays plain text.
        json parsed = json::parse(*text, nullptr, /*allow_exceptions=*/false);
        if (parsed.is_discarded()) return *line;
        return json_to_nbt(parsed);
    }
    const auto too_large = [] {
        return tarn::unexpected(NbtError::custom("Text component too large as JSON text (exceeds 65535 bytes)"));
    };
    // A line that cannot fit is refused before its text is built: it may take megabytes.
    if (least_json_text_size(*line, kMaxStringBytes) > kMaxStringBytes) return too_large();
    // The text is compact, with non-ASCII left as UTF-8 and invalid UTF-8 replaced by U+FFFD
    // rather than thrown on.
    std::string text = nbt_to_json(*line).dump(-1, ' ', false, json::error_handler_t::replace);
    // Modified UTF-8 takes at most 3 bytes for every 2 of UTF-8 (6 for a character of 4).
    if (text.size() > kMaxStringBytes / 3 * 2 && modified_utf8_size(text) > kMaxStringBytes) return too_large();
    return NbtTag(std::move(text));
}

namespace {

// Adds a lower bound of the compact JSON text to size. A number takes at least one character, a
// string its bytes and two quotes, and n items n-1 commas and two brackets. An IntArray [1,2]
// counts 2*2+1 = 5 and {"a":1} counts 2 + 3+1 + 1 = 7, both exact. Past limit it stops, so a huge
// tag costs little.
void add_json_text_size(const NbtTag& tag, std::uint64_t& size, std::uint64_t limit) noexcept {
    if (size > limit) return;
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_arithmetic_v<T>) {
                size += 1;  // a digit, or null
            } else if constexpr (std::is_same_v<T, std::string>) {
                size += 2 + v.size();
            } else if constexpr (std::is_same_v<T, ByteArray> || std::is_same_v<T, IntArray> ||
                                 std::is_same_v<T, LongArray>) {
                size += v.empty() ? 2 : 2 * std::uint64_t{v.size()} + 1;  // brackets, digits and commas
            } else if constexpr (std::is_same_v<T, NbtList>) {
                size += v.empty() ? 2 : std::uint64_t{v.size()} + 1;
                for (const NbtTag& e : v) {
                    if (size > limit) return;
                    add_json_text_size(e, size, limit);
                }
            } else {
                size += v.empty() ? 2 : std::uint64_t{v.size()} + 1;
                for (const auto& [name, value] : v) {
                    if (size > limit) return;
                    size += 3 + name.size();  // the quoted name and the colon
                    add_json_text_size(value, size, limit);
                }
            }
        },
        tag.value());
}

}  // namespace

std::uint64_t least_json_text_size(const NbtTag& tag, std::uint64_t limit) noexcept {
    std::uint64_t size = 0;
    add_json_text_size(tag, size, limit);
    return size;
}

// Takes the tag by value and moves its texts, byte arrays and children out. Int and Long arrays
// become sequences of single numbers, and a compound becomes a map keyed by name values.
GenericValue nbt_to_generic_value(NbtTag tag) {
    return std::visit(
        [](auto&& v) -> GenericValue {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, std::string>) {
                return GenericValue{std::move(v)};
            } else if constexpr (std::is_same_v<T, ByteArray>) {
                return GenericValue{GenericValue::Bytes(std::move(v))};
            } else if constexpr (std::is_same_v<T, IntArray> || std::is_same_v<T, LongArray>) {
                GenericValue::Seq seq;
                seq.reserve(v.size());
                for (auto x : v) seq.push_back(GenericValue{x});
                return GenericValue{std::move(seq)};
            } else if constexpr (std::is_same_v<T, NbtList>) {
                GenericValue::Seq seq;
                seq.reserve(v.size());
                for (auto& e : v) seq.push_back(nbt_to_generic_value(std::move(e)));
                return GenericValue{std::move(seq)};
            } else {
                GenericValue::Map map;
                map.reserve(v.size());
                for (auto& [name, value] : v.release())
                    map.emplace_back(GenericValue{std::move(name)}, nbt_to_generic_value(std::move(value)));
                return GenericValue{std::move(map)};
            }
        },
        std::move(tag.value()));
}

}  // namespace nbt
