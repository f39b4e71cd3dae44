#pragma once
// The MiniMessage subset of the configuration's player-facing texts: text with colour and
// decoration tags in angle brackets, e.g. "<red>Hello <b>World</b>!</red>". The markup is read
// as the content of an XML element, so XML's lexical rules apply to it (a lone '&' is an error).

#include <tarn_binutils/log.hpp>
#include <tarn_binutils/result.hpp>
#include <tarn_text_component/component.hpp>

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace tarn::text {

// The failure of the markup parser: the markup exactly as it was passed in, and the error text
// of the markup reader (e.g. "ill-formed document: close tag `</root>` does not match any open
// tag"). The text reported shows the markup escaped, a long one cut, with its full length.
struct MiniMessageError {
    std::string input;
    std::string reader_error;

    // The text reported when a configured markup text cannot be parsed.
    std::string message() const {
        return fmt::format("Failed to parse MiniMessage: {}. Input: {}", reader_error, tarn::log::escape(input));
    }

    friend bool operator==(const MiniMessageError&, const MiniMessageError&) = default;
};

// Parses the markup into a root component with empty text, no colour and no flags, whose `extra`
// holds one child per run of text, each with the style in effect there. Unknown tags are ignored,
// tags left open are not an error, and closing a tag also closes the tags opened inside it.
tarn::Result<Component, MiniMessageError> parse_mini_message(std::string_view markup);

}  // namespace tarn::text

template <>
struct fmt::formatter<tarn::text::MiniMessageError> : fmt::formatter<std::string_view> {
    auto format(const tarn::text::MiniMessageError& e, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.message(), ctx);
    }
};
