#include "tarn_binutils/log.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <iterator>

#include "tarn_binutils/utf8.hpp"

namespace tarn::log {
namespace {

constexpr std::string_view kLevelNames[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR"};

class StderrSink final : public Sink {
public:
    bool enabled(Level level, std::string_view) const override { return level >= Level::Info; }
    void write(Level level, std::string_view target, std::string_view message) override {
        auto name = kLevelNames[static_cast<int>(level)];
        std::fprintf(stderr, "%.*s %.*s: %.*s\n", static_cast<int>(name.size()), name.data(),
                     static_cast<int>(target.size()), target.data(), static_cast<int>(message.size()),
                     message.data());
    }
};

StderrSink g_stderr_sink;
std::atomic<Sink*> g_sink{nullptr};

Sink& current() {
    Sink* s = g_sink.load(std::memory_order_acquire);
    return s ? *s : g_stderr_sink;
}

}  // namespace

Sink* install(Sink* sink) { return g_sink.exchange(sink, std::memory_order_acq_rel); }

bool enabled(Level level, std::string_view target) { return current().enabled(level, target); }

void write(Level level, std::string_view target, std::string_view message) {
    current().write(level, target, message);
}

namespace {

// A character that would break, colour, hide or reorder the line around it: the controls (C0,
// DEL, C1), the line and paragraph separators and the bidirectional marks, embeddings, overrides
// and isolates.
bool shown_by_code(char32_t c) noexcept {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string quote(std::string_view text, std::string_view open, std::string_view close, std::size_t max) {
    const bool cut = text.size() > max;
    // The closing quote is escaped inside, so the quoted text ends where it stands (bare, the
    // backslash stands in, which is escaped anyway).
    const char closing = !close.empty() && static_cast<unsigned char>(close.front()) < 0x80 ? close.front() : '\\';
    std::string out;
    out.reserve(open.size() + (cut ? max : text.size()) + close.size() + (cut ? 24 : 0));
    out.append(open);
    const auto appender = std::back_inserter(out);
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = 0;
        const std::size_t length = decode_utf8(text.substr(i), c);
        if (i + std::max<std::size_t>(length, 1) > max) break;  // only where the text is cut
        if (length == 0) {
            fmt::format_to(appender, "\\x{:02X}", static_cast<unsigned char>(text[i]));
            ++i;
            continue;
        }
        switch (c) {
            case '\0': out += "\\0"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\\': out += "\\\\"; break;
            default:
                if (c == static_cast<unsigned char>(closing)) {
                    out.push_back('\\');
                    out.push_back(closing);
                } else if (shown_by_code(c)) {
                    fmt::format_to(appender, "\\u{{{:x}}}", static_cast<std::uint32_t>(c));
                } else {
                    out.append(text.substr(i, length));
                }
        }
        i += length;
    }
    out.append(close);
    if (cut) fmt::format_to(appender, "... ({} bytes)", text.size());
    return out;
}

}  // namespace tarn::log
