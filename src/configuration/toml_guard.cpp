#include "configuration/toml_guard.hpp"

#include <string>

#include <fmt/format.h>

namespace vellorin::configuration::detail {

namespace {

// Decodes the UTF-8 sequence at `i` (the text is valid UTF-8 by the time it gets here; a bad
// byte is taken as itself) and moves `i` past it.
char32_t next_code_point(std::string_view text, std::size_t& i) {
    const auto b = static_cast<unsigned char>(text[i++]);
    int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    char32_t cp = extra == 3 ? (b & 0x07u) : extra == 2 ? (b & 0x0Fu) : extra == 1 ? (b & 0x1Fu) : b;
    for (; extra > 0 && i < text.size(); --extra)
        cp = (cp << 6) | (static_cast<unsigned char>(text[i++]) & 0x3Fu);
    return cp;
}

// Characters the TOML library mistakes for impossible white space outside strings.
bool is_unsafe_space(char32_t cp) { return cp >= 0xFEDA && cp <= 0xFEFE; }

bool is_bare_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}

    std::optional<GuardError> run() {
        bool line_start = true;
        while (i_ < text_.size()) {
            const char c = text_[i_];
            if (c == '\n') {
                advance_line();
                line_start = true;
                continue;
            }
            if (c == ' ' || c == '\t' || c == '\r') {
                advance(1);
                continue;
            }
            const bool at_line_start = line_start;
            line_start = false;
            if (c == '#') {
                skip_comment();
                continue;
            }
            if (c == '"' || c == '\'') {
                // Quoted parts of a dotted key count like bare ones: no separator here.
                if (auto e = skip_string(c)) return e;
                continue;
            }
            if (c == '[' && at_line_start && depth_ == 0) {
                if (auto e = check_header()) return e;
                continue;
            }
            if (c == '[' || c == '{') {
                ++depth_;
                separator();
                advance(1);
                continue;
            }
            if (c == ']' || c == '}') {
                if (depth_ > 0) --depth_;
                separator();
                advance(1);
                continue;
            }
            if (c == '=' || c == ',') {
                separator();
                advance(1);
                continue;
            }
            if (c == '.') {
                if (auto e = count_dot()) return e;
                advance(1);
                continue;
            }
            if (static_cast<unsigned char>(c) >= 0x80) {
                const auto at = column_;
                std::size_t j = i_;
                const char32_t cp = next_code_point(text_, j);
                if (is_unsafe_space(cp)) return unsafe_character(cp, at);
                i_ = j;
                ++column_;
                continue;
            }
            advance(1);
        }
        return std::nullopt;
    }

private:
    void advance(std::size_t n) {
        i_ += n;
        column_ += static_cast<std::uint32_t>(n);
    }
    void advance_line() {
        ++i_;
        ++line_;
        column_ = 1;
        separator();
    }
    // A point where one key path ends: dots are counted afresh after it.
    void separator() { dots_ = 0; }

    std::optional<GuardError> count_dot() {
        if (++dots_ < kMaxKeyParts) return std::nullopt;
        return GuardError{fmt::format("a key with more than {} dotted parts is not accepted", kMaxKeyParts),
                          line_, column_};
    }

    std::optional<GuardError> unsafe_character(char32_t cp, std::uint32_t column) const {
        return GuardError{fmt::format("character U+{:04X} is not accepted outside strings and comments",
                                      static_cast<std::uint32_t>(cp)),
                          line_, column};
    }

    // A table header: "[" or "[[", white space, then a key (bare or quoted) or "]".
    std::optional<GuardError> check_header() {
        separator();
        advance(1);
        if (i_ < text_.size() && text_[i_] == '[') advance(1);
        while (i_ < text_.size() && (text_[i_] == ' ' || text_[i_] == '\t')) advance(1);
        if (i_ == text_.size()) return std::nullopt;  // the parser reports the end itself
        const char c = text_[i_];
        if (is_bare_key_char(c) || c == '"' || c == '\'' || c == ']') return std::nullopt;
        return GuardError{"a table header must start with a key", line_, column_};
    }

    void skip_comment() {
        while (i_ < text_.size() && text_[i_] != '\n') {
            std::size_t j = i_;
            next_code_point(text_, j);
            i_ = j;
            ++column_;
        }
    }

    // Skips a string of any of the four kinds. In a multi-line basic string a backslash at the
    // end of a line trims the white space that follows, which the parser checks character by
    // character: the characters it mistakes are refused there too.
    std::optional<GuardError> skip_string(char quote) {
        const bool multi = text_.substr(i_, 3) == std::string_view(quote == '"' ? "\"\"\"" : "'''");
        const bool basic = quote == '"';
        advance(multi ? 3 : 1);
        while (i_ < text_.size()) {
            const char c = text_[i_];
            if (c == '\n') {
                if (!multi) return std::nullopt;  // unterminated: the parser reports it
                ++i_;
                ++line_;
                column_ = 1;
                continue;
            }
            if (basic && c == '\\') {
                if (i_ + 1 < text_.size() && text_[i_ + 1] != ' ' && text_[i_ + 1] != '\t' && text_[i_ + 1] != '\r' &&
                    text_[i_ + 1] != '\n') {
                    advance(2);  // an escape, a backslash or quote included
                    continue;
                }
                advance(1);
                if (multi) {
                    if (auto e = check_trimmed_space()) return e;
                }
                continue;
            }
            if (c == quote) {
                if (!multi) {
                    advance(1);
                    return std::nullopt;
                }
                if (text_.substr(i_, 3) == std::string_view(basic ? "\"\"\"" : "'''")) {
                    advance(3);
                    // Up to two more quotes belong to the string.
                    for (int k = 0; k < 2 && i_ < text_.size() && text_[i_] == quote; ++k) advance(1);
                    return std::nullopt;
                }
            }
            std::size_t j = i_;
            next_code_point(text_, j);
            i_ = j;
            ++column_;
        }
        return std::nullopt;
    }

    std::optional<GuardError> check_trimmed_space() {
        while (i_ < text_.size()) {
            const char c = text_[i_];
            if (c == '\n') {
                ++i_;
                ++line_;
                column_ = 1;
            } else if (c == ' ' || c == '\t' || c == '\r') {
                advance(1);
            } else {
                break;
            }
        }
        if (i_ < text_.size() && static_cast<unsigned char>(text_[i_]) >= 0x80) {
            std::size_t j = i_;
            if (const char32_t cp = next_code_point(text_, j); is_unsafe_space(cp)) return unsafe_character(cp, column_);
        }
        return std::nullopt;
    }

    std::string_view text_;
    std::size_t i_ = 0;
    std::uint32_t line_ = 1;
    std::uint32_t column_ = 1;
    std::uint32_t depth_ = 0;
    std::size_t dots_ = 0;
};

}  // namespace

std::optional<GuardError> check_toml_text(std::string_view text) { return Scanner(text).run(); }

}  // namespace vellorin::configuration::detail
