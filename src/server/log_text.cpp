/*
 * Escapes player text before it is logged. excerpt_of cuts the text to what a log line quotes.
 * Each byte of that part is then escaped or kept as it is, and excerpt_rest adds the trailing
 * length note when the text was cut.
 */
#include "server/log_text.hpp"

#include <fmt/format.h>

#include "tarn_binutils/log.hpp"

namespace vellorin::server {

std::string escape_for_log(std::string_view whole) {
    const std::string_view text = tarn::log::excerpt_of(whole);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        // C1 controls arrive as the two UTF-8 bytes C2 80..C2 9F.
        if (c == 0xC2 && i + 1 < text.size()) {
            auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                out += fmt::format("\\u{{{:02x}}}", next);
                ++i;
                continue;
            }
        }
        // A lone C2, or C2 followed by a byte outside 80..9F, reaches here and is kept as it is.
        switch (c) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case 0x1B: out += "\\e"; break;
            case '\\': out += "\\\\"; break;
            default:
                if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{{{:02x}}}", c);
                else out.push_back(static_cast<char>(c));
        }
    }
    return out + tarn::log::excerpt_rest(whole);
}

}  // namespace vellorin::server
