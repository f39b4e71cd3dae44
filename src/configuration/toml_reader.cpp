/*
 * Turns parsed toml++ nodes into typed values or a ReadError that carries a message and the start
 * position of the key, value or table at fault. describe supplies the "found" half of a message
 * and expected_list the "expected" half, and failure, invalid_type and invalid_value join them
 * with a node's position. The read_* functions each try one node kind and return either its value
 * or such an error. Tables go through entries_in_file_order and then read_entries, which finds
 * each key's Field and runs its read callback at once. The first error from any step is returned
 * unchanged to the caller.
 */
#include "configuration/toml_reader.hpp"

#include "configuration/text_util.hpp"
#include "tarn_binutils/log.hpp"

#include <algorithm>

namespace vellorin::configuration::detail {

SourcePosition position_of(const toml::node& node) {
    const auto& begin = node.source().begin;
    return {begin.line, begin.column};
}

SourcePosition position_of(const toml::key& key) {
    const auto& begin = key.source().begin;
    return {begin.line, begin.column};
}

std::string describe(const toml::node& node) {
    switch (node.type()) {
        // The string goes through tarn::log::quote; integers appear in backticks, as written by
        // std::to_string.
        case toml::node_type::string: return "string " + tarn::log::quote(node.as_string()->get());
        case toml::node_type::integer: return "integer `" + std::to_string(node.as_integer()->get()) + "`";
        case toml::node_type::floating_point:
            // Floats go through display_float, so 1e3 shows as `1000.0` and NaN as `NaN`.
            return "floating point `" + display_float(node.as_floating_point()->get()) + "`";
        case toml::node_type::boolean: return node.as_boolean()->get() ? "boolean `true`" : "boolean `false`";
        case toml::node_type::array: return "sequence";
        case toml::node_type::table: return "map";
        case toml::node_type::date:
        case toml::node_type::time:
        // Dates, times and date-times all share one wording.
        case toml::node_type::date_time: return "date-time";
        case toml::node_type::none: break;
    }
    // Reached for node_type::none and for any value outside the listed cases.
    return "unit value";
}

ReadError failure(const toml::node& node, std::string message) { return {std::move(message), position_of(node)}; }

ReadError invalid_type(const toml::node& node, std::string_view expected) {
    return failure(node, "invalid type: " + describe(node) + ", expected " + std::string(expected));
}

ReadError invalid_value(const toml::node& node, std::string_view expected) {
    return failure(node, "invalid value: " + describe(node) + ", expected " + std::string(expected));
}

ReadError untagged_failure(const toml::node& node, std::string_view enum_name) {
    return failure(node, "data did not match any variant of untagged enum " + std::string(enum_name));
}

// For example, {"a", "b", "c"} gives "one of `a`, `b`, `c`", and an empty list gives "there are no
// fields".
std::string expected_list(std::span<const std::string_view> names) {
    const auto tick = [](std::string_view name) { return "`" + std::string(name) + "`"; };
    switch (names.size()) {
        case 0: return "there are no fields";
        case 1: return tick(names[0]);
        case 2: return tick(names[0]) + " or " + tick(names[1]);
        default: break;
    }
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += tick(names[i]);
    }
    return out;
}

ReadResult<std::string> read_string(const toml::node& node, std::string_view expected) {
    if (const auto* s = node.as_string()) return s->get();
    return tarn::unexpected(invalid_type(node, expected));
}

ReadResult<bool> read_bool(const toml::node& node) {
    if (const auto* b = node.as_boolean()) return b->get();
    return tarn::unexpected(invalid_type(node, "a boolean"));
}

ReadResult<std::int64_t> read_integer(const toml::node& node, std::int64_t min, std::int64_t max,
                                      std::string_view width) {
    const auto* i = node.as_integer();
    if (i == nullptr) return tarn::unexpected(invalid_type(node, width));
    // An integer out of range is an invalid value rather than an invalid type: 300 read with width
    // "u8" gives "invalid value: integer `300`, expected u8".
    if (i->get() < min || i->get() > max) return tarn::unexpected(invalid_value(node, width));
    return i->get();
}

ReadResult<double> read_f64(const toml::node& node) {
    if (const auto* f = node.as_floating_point()) return f->get();
    // Integers are accepted where a float is expected and converted, so an integer beyond 2^53 may
    // lose its low digits.
    if (const auto* i = node.as_integer()) return static_cast<double>(i->get());
    return tarn::unexpected(invalid_type(node, "f64"));
}

ReadResult<float> read_f32(const toml::node& node) {
    if (const auto* f = node.as_floating_point()) return static_cast<float>(f->get());
    if (const auto* i = node.as_integer()) return static_cast<float>(i->get());
    return tarn::unexpected(invalid_type(node, "f32"));
}

ReadResult<std::vector<std::string>> read_string_list(const toml::node& node) {
    const auto* array = node.as_array();
    if (array == nullptr) return tarn::unexpected(invalid_type(node, "a sequence"));
    std::vector<std::string> out;
    out.reserve(array->size());
    // Stops at the first element that is not a string; that error carries the element's own
    // position and the default expected text "a string".
    for (const toml::node& element : *array) out.push_back(TARN_TRY(read_string(element)));
    return out;
}

ReadResult<std::size_t> read_name(const toml::node& node, std::span<const std::string_view> names,
                                  std::string_view non_text_expected) {
    const auto* s = node.as_string();
    if (s == nullptr) return tarn::unexpected(invalid_type(node, non_text_expected));
    const auto it = std::find(names.begin(), names.end(), std::string_view(s->get()));
    if (it == names.end())
        return tarn::unexpected(
            failure(node, "unknown variant " + tarn::log::quote(s->get(), "`", "`") + ", expected " +
                              expected_list(names)));
    // The index is the name's place in `names`; if a name appears twice, the first one wins.
    return static_cast<std::size_t>(it - names.begin());
}

std::vector<Entry> entries_in_file_order(const toml::table& table) {
    std::vector<Entry> entries;
    entries.reserve(table.size());
    for (const auto& [key, value] : table) entries.push_back({&key, &value});
    // Sorts by the key's line, then its column. stable_sort keeps the table's own order for keys
    // that share a position.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        const SourcePosition pa = position_of(*a.key);
        const SourcePosition pb = position_of(*b.key);
        return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
    });
    return entries;
}

ReadStatus read_entries(std::span<const Entry> entries, SourcePosition table_position,
                        std::span<const Field> fields, UnknownKeys unknown, AbsentKeys absent) {
    // One flag per field, set when its key is seen, for the missing-field pass.
    std::vector<bool> seen(fields.size(), false);
    for (const Entry& entry : entries) {
        const std::string_view name = entry.key->str();
        const auto field = std::find_if(fields.begin(), fields.end(), [&](const Field& f) { return f.name == name; });
        if (field == fields.end()) {
            // With Ignore, an unknown key is skipped and its value is never read or type-checked.
            if (unknown == UnknownKeys::Ignore) continue;
            std::vector<std::string_view> names;
            names.reserve(fields.size());
            for (const Field& f : fields) names.push_back(f.name);
            // The message lists every field name, not only the ones still unseen.
            return tarn::unexpected(ReadError{
                "unknown field " + tarn::log::quote(name, "`", "`") + ", expected " + expected_list(names),
                position_of(*entry.key)});
        }
        seen[static_cast<std::size_t>(field - fields.begin())] = true;
        // Each value is read as soon as its key is met, so a bad value stops the read before later
        // keys are seen or missing fields are checked.
        TARN_TRY(field->read(*entry.value));
    }
    if (absent == AbsentKeys::Required) {
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (!seen[i])
                return tarn::unexpected(ReadError{"missing field `" + std::string(fields[i].name) + "`", table_position});
    }
    return {};
}

ReadStatus read_struct(const toml::node& value, std::string_view struct_name, std::span<const Field> fields,
                       UnknownKeys unknown, AbsentKeys absent) {
    const auto* table = value.as_table();
    if (table == nullptr) return tarn::unexpected(invalid_type(value, "struct " + std::string(struct_name)));
    const std::vector<Entry> entries = entries_in_file_order(*table);
    // The table node's own start serves as table_position for missing-field errors.
    return read_entries(entries, position_of(value), fields, unknown, absent);
}

ReadStatus read_enabled(const toml::node& node, bool required) {
    const bool enabled = TARN_TRY(read_bool(node));
    if (enabled != required)
        return tarn::unexpected(failure(node, required ? "`enabled` must be true for this configuration"
                                                       : "`enabled` must be false for this configuration"));
    return {};
}

ReadStatus read_disabled_form(std::span<const Entry> entries, SourcePosition table_position) {
    // With Ignore, every other key in the disabled table is left unread. With Required, a table
    // without `enabled` gives "missing field `enabled`".
    const Field fields[] = {{"enabled", [](const toml::node& v) { return read_enabled(v, false); }}};
    return read_entries(entries, table_position, fields, UnknownKeys::Ignore, AbsentKeys::Required);
}

}  // namespace vellorin::configuration::detail
