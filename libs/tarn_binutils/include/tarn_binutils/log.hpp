#pragma once
// The logging facade every component writes through. Each event has a level, a target (the
// module path, e.g. "tarn_binutils::length_prefixed::reader") and a formatted message.
// The runtime installs the real sink and filter at start-up; until then events go to a plain
// stderr sink at INFO and above. Tests install a capturing sink.

#include <fmt/format.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace tarn::log {

enum class Level { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

class Sink {
public:
    virtual ~Sink() = default;
    virtual bool enabled(Level level, std::string_view target) const = 0;
    virtual void write(Level level, std::string_view target, std::string_view message) = 0;
};

// Installs the process-wide sink (not owned; it must outlive every logging call). Null restores
// the built-in stderr sink. Returns the previously installed sink (null for the built-in one).
Sink* install(Sink* sink);

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);

// How much of a text from outside (a file, a client, the environment) a log line quotes: the
// first 256 bytes of the text itself, whatever its escapes make of them.
inline constexpr std::size_t kExcerptBytes = 256;

// The one form in which a log line or a start-up error quotes a text from outside, whatever its
// bytes: the text between `open` and `close`, on one line, its bytes readable back from it.
// Escaped are the backslash (\\), the first character of `close` (\" for the default quotes),
// NUL, tab, line feed and carriage return (\0, \t, \n, \r), the other control characters (C0,
// DEL, C1), the line and paragraph separators and the bidirectional controls (\u{1b}, \u{2028}),
// and every byte that is no part of a valid UTF-8 character (\x80). Of a text longer than `max`
// bytes, its first `max` bytes are quoted (fewer where a character would be cut in two; an
// invalid byte counts as one), and "... (N bytes)" with the text's full length follows `close`.
std::string quote(std::string_view text, std::string_view open = "\"", std::string_view close = "\"",
                  std::size_t max = kExcerptBytes);

// The same without quotes, where a message's own text gives the value bare (e.g. "{} joined the
// game").
inline std::string escape(std::string_view text, std::size_t max = kExcerptBytes) {
    return quote(text, {}, {}, max);
}

}  // namespace tarn::log

#define TARN_LOG(level, target, ...)                                              \
    do {                                                                          \
        if (::tarn::log::enabled((level), (target)))                              \
            ::tarn::log::write((level), (target), ::fmt::format(__VA_ARGS__));    \
    } while (0)

#define TARN_TRACE(target, ...) TARN_LOG(::tarn::log::Level::Trace, target, __VA_ARGS__)
#define TARN_DEBUG(target, ...) TARN_LOG(::tarn::log::Level::Debug, target, __VA_ARGS__)
#define TARN_INFO(target, ...) TARN_LOG(::tarn::log::Level::Info, target, __VA_ARGS__)
#define TARN_WARN(target, ...) TARN_LOG(::tarn::log::Level::Warn, target, __VA_ARGS__)
#define TARN_ERROR(target, ...) TARN_LOG(::tarn::log::Level::Error, target, __VA_ARGS__)
