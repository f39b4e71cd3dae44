#pragma once
// The reader layer that every table of the configuration goes through: it walks a parsed TOML
// table in file order and turns what it finds into the reading messages ("missing field `x`",
// "unknown field `x`, expected ...", "invalid type: ..., expected ...", ...) with the position
// of the offending key, value or table.
//
// Internal to the configuration; toml++ is used with exceptions on (as the system library is
// built), and every parse error is caught at `parse_configuration`.

#include "configuration/config_error.hpp"

#include <tarn_binutils/result.hpp>

#include <toml++/toml.h>

#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellorin::configuration::detail {

struct ReadError {
    std::string message;
    SourcePosition position;
};

template <class T>
using ReadResult = tarn::Result<T, ReadError>;
using ReadStatus = tarn::Result<void, ReadError>;

SourcePosition position_of(const toml::node& node);
SourcePosition position_of(const toml::key& key);

// The found part of a type message: `string "x"`, integer `1`, floating point `1.5`, ...
std::string describe(const toml::node& node);

ReadError invalid_type(const toml::node& node, std::string_view expected);
ReadError invalid_value(const toml::node& node, std::string_view expected);
ReadError failure(const toml::node& node, std::string message);
// "data did not match any variant of untagged enum {}", at the whole value.
ReadError untagged_failure(const toml::node& node, std::string_view enum_name);

// Names in backticks: `a`; `a` or `b`; one of `a`, `b`, `c`.
std::string expected_list(std::span<const std::string_view> names);

ReadResult<std::string> read_string(const toml::node& node, std::string_view expected = "a string");
ReadResult<bool> read_bool(const toml::node& node);
ReadResult<std::int64_t> read_integer(const toml::node& node, std::int64_t min, std::int64_t max,
                                      std::string_view width);
ReadResult<double> read_f64(const toml::node& node);
ReadResult<float> read_f32(const toml::node& node);
// A list whose every element is a text.
ReadResult<std::vector<std::string>> read_string_list(const toml::node& node);
// One of a fixed set of names (compared byte for byte); gives its index.
ReadResult<std::size_t> read_name(const toml::node& node, std::span<const std::string_view> names,
                                  std::string_view non_text_expected);

template <std::integral T>
ReadResult<T> read_int(const toml::node& node, std::string_view width) {
    using L = std::numeric_limits<T>;
    // Unsigned 64-bit values above the signed range never get past the TOML parser.
    const std::int64_t max = L::max() > static_cast<std::uintmax_t>(std::numeric_limits<std::int64_t>::max())
                                 ? std::numeric_limits<std::int64_t>::max()
                                 : static_cast<std::int64_t>(L::max());
    auto value = read_integer(node, static_cast<std::int64_t>(L::min()), max, width);
    if (!value) return tarn::unexpected(std::move(value).error());
    return static_cast<T>(*value);
}

struct Entry {
    const toml::key* key;
    const toml::node* value;
};

// The entries of a table in the order in which they stand in the text.
std::vector<Entry> entries_in_file_order(const toml::table& table);

struct Field {
    std::string_view name;
    std::function<ReadStatus(const toml::node&)> read;
};

enum class UnknownKeys : std::uint8_t { Reject, Ignore };
enum class AbsentKeys : std::uint8_t { Required, Default };

// Reads the entries of a record in file order: each key must be one of `fields` (or is skipped
// with UnknownKeys::Ignore) and is read at once; then, unless absent keys keep their defaults,
// the first field missing in field order is reported at `table_position`.
ReadStatus read_entries(std::span<const Entry> entries, SourcePosition table_position,
                        std::span<const Field> fields, UnknownKeys unknown, AbsentKeys absent);

// The same for a value that must be a table; anything else is a type failure with the
// expected text "struct {struct_name}".
ReadStatus read_struct(const toml::node& value, std::string_view struct_name, std::span<const Field> fields,
                       UnknownKeys unknown, AbsentKeys absent);

// The `enabled` key of a switchable table's form: a boolean that must equal `required`.
ReadStatus read_enabled(const toml::node& node, bool required);

// The disabled form of a switchable table: `enabled` must be there and false; everything else
// is ignored.
ReadStatus read_disabled_form(std::span<const Entry> entries, SourcePosition table_position);

}  // namespace vellorin::configuration::detail
