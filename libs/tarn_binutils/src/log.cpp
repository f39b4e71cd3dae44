#include "tarn_binutils/log.hpp"

#include <atomic>
#include <cstdio>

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

std::string_view excerpt_of(std::string_view text, std::size_t max) noexcept {
    if (text.size() <= max) return text;
    std::size_t end = max;
    // Back to the first byte of a character (continuation bytes are 10xxxxxx).
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::string excerpt_rest(std::string_view text, std::size_t max) {
    if (text.size() <= max) return {};
    return fmt::format("... ({} bytes)", text.size());
}

std::string excerpt(std::string_view text, std::size_t max) {
    if (text.size() <= max) return std::string(text);
    return fmt::format("{}{}", excerpt_of(text, max), excerpt_rest(text, max));
}

std::string quoted_excerpt(std::string_view text, std::string_view open, std::string_view close, std::size_t max) {
    return fmt::format("{}{}{}{}", open, excerpt_of(text, max), close, excerpt_rest(text, max));
}

}  // namespace tarn::log
