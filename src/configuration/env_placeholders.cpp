/*
 * Expands ${NAME} placeholders in the configuration text in a single left-to-right scan of the
 * original text. The scan copies untouched runs and appends each variable's value in place of its
 * placeholder. A backslash right before a placeholder keeps the placeholder as written, and the
 * backslash itself is dropped. Values come from an EnvLookup, by default the process environment,
 * and each one must be valid UTF-8.
 */
#include "configuration/env_placeholders.hpp"

#include "configuration/text_util.hpp"
#include "tarn_binutils/log.hpp"

#include <cstdlib>

namespace vellorin::configuration {

namespace {

// ASCII only: a name starts with a letter or underscore and goes on with letters, digits or
// underscores.
bool is_name_start(char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool is_name_char(char c) noexcept { return is_name_start(c) || (c >= '0' && c <= '9'); }

// A placeholder `${NAME}` starting at `i` (at the dollar sign): its length, or 0 when there is
// none there.
std::size_t placeholder_at(std::string_view text, std::size_t i) noexcept {
    // The shortest placeholder, "${A}", has four characters. Callers pass an i found inside the
    // text, so the subtraction cannot wrap.
    if (text.size() - i < 4 || text[i] != '$' || text[i + 1] != '{' || !is_name_start(text[i + 2]))
        return 0;
    std::size_t j = i + 3;
    while (j < text.size() && is_name_char(text[j])) ++j;
    // An unterminated name, or any other character before `}`, means there is no placeholder:
    // "${A-B}" and "${A" both give 0.
    if (j == text.size() || text[j] != '}') return 0;
    // The length runs through the closing brace: "${HOME}" at i = 0 stops with j = 6 and gives 7.
    return j + 1 - i;
}

std::optional<std::string> process_environment(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

}  // namespace

std::string EnvPlaceholderError::to_string() const {
    // The NotFound text does not name the variable; the NotUnicode text names it but never shows
    // the value.
    if (cause == Cause::NotFound) return "Missing environment variable: environment variable not found";
    return "Missing environment variable: environment variable was not valid unicode: (value of " +
           tarn::log::quote(name, "`", "`") + " withheld)";
}

tarn::Result<std::string, EnvPlaceholderError> substitute_env_placeholders(std::string_view text) {
    return substitute_env_placeholders(text, process_environment);
}

tarn::Result<std::string, EnvPlaceholderError> substitute_env_placeholders(std::string_view text,
                                                                           const EnvLookup& lookup) {
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;  // text before this index is already in `out`
    std::size_t i = text.find('$');
    while (i != std::string_view::npos) {
        const std::size_t len = placeholder_at(text, i);
        if (len == 0) {
            // A `$` that starts no placeholder is left in place, to be copied later as plain text;
            // the search resumes just after it.
            i = text.find('$', i + 1);
            continue;
        }
        // The backslash counts only while it is still uncopied text. It is dropped and the
        // placeholder kept as written, so "a\${X}" becomes "a${X}".
        const bool escaped = i > copied && text[i - 1] == '\\';
        const std::size_t start = escaped ? i - 1 : i;
        out.append(text.substr(copied, start - copied));
        const std::string_view placeholder = text.substr(i, len);
        if (escaped) {
            out.append(placeholder);
        } else {
            // Strips `${` and `}`: a length of 7 for "${HOME}" leaves the four characters HOME.
            const std::string name(placeholder.substr(2, len - 3));
            std::optional<std::string> value = lookup(name);
            if (!value) return tarn::unexpected(EnvPlaceholderError{EnvPlaceholderError::Cause::NotFound, name});
            // The first missing or non-UTF-8 variable ends the whole substitution.
            if (!detail::is_valid_utf8(*value))
                return tarn::unexpected(EnvPlaceholderError{EnvPlaceholderError::Cause::NotUnicode, name});
            out.append(*value);
        }
        copied = i + len;
        // Scanning continues in the original text, so a `${...}` inside a substituted value is
        // never expanded.
        i = text.find('$', copied);
    }
    out.append(text.substr(copied));
    return out;
}

}  // namespace vellorin::configuration
