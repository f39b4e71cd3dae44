/*
 * Builds the logging pipeline from three parts. The level filter comes from the VELLORIN_LOG
 * variable and the verbosity count. The sink stamps each line with UTC time and writes it to the
 * console at once. An optional background thread appends the same lines, uncoloured, to one file
 * per UTC day. install_logging puts the sink in place once per process, and the returned guard's
 * destruction stops the file thread after it drains its queue, within a bounded wait. Directives
 * are kept sorted from most to least specific, and the first whose target is a prefix of a line's
 * target decides.
 */
#include "server/logging.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "tarn_binutils/utf8.hpp"

namespace vellorin::server::logging {
namespace {

// Lowercases byte by byte, so level words match in any letter case. Passing unsigned char keeps
// std::tolower away from negative values.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Only these six words, in any case, are levels; "warning", for one, yields nothing.
std::optional<Threshold> parse_level(std::string_view text) {
    auto word = lower(text);
    if (word == "trace") return Threshold::Trace;
    if (word == "debug") return Threshold::Debug;
    if (word == "info") return Threshold::Info;
    if (word == "warn") return Threshold::Warn;
    if (word == "error") return Threshold::Error;
    if (word == "off") return Threshold::Off;
    return std::nullopt;
}

constexpr const char* kLevelError =
    "error parsing level filter: expected one of \"off\", \"error\", \"warn\", \"info\", \"debug\", \"trace\"";

// Whitespace and the characters that delimit directives are refused. An empty target passes here,
// and parse_directive decides whether it is allowed.
bool valid_target(std::string_view target) {
    return std::none_of(target.begin(), target.end(), [](unsigned char c) {
        return std::isspace(c) || c == '=' || c == '[' || c == ']' || c == '{' || c == '}' || c == ',';
    });
}

// Orders directives from the most specific: longer target, more field selectors, target text.
bool more_specific(const Directive& a, const Directive& b) {
    // A target of "a::b" (4 bytes) sorts before "a" whatever their field counts. With equal
    // targets, 2 fields sort before 1.
    if (a.target.size() != b.target.size()) return a.target.size() > b.target.size();
    if (a.field_count != b.field_count) return a.field_count > b.field_count;
    if (a.has_selectors != b.has_selectors) return a.has_selectors;
    return a.target < b.target;
}

// Directives at the same place replace each other in insert(), whatever their thresholds.
bool same_place(const Directive& a, const Directive& b) {
    return a.target == b.target && a.field_count == b.field_count && a.has_selectors == b.has_selectors;
}

// Indexed by the Level's value in format_line. The space-padded words are all five characters
// wide, so messages line up.
constexpr std::string_view kLevelWords[] = {"TRACE", "DEBUG", " INFO", " WARN", "ERROR"};
constexpr std::string_view kLevelColours[] = {"\x1b[35m", "\x1b[34m", "\x1b[32m", "\x1b[33m", "\x1b[31m"};

struct UtcDate {
    int year = 0;
    unsigned month = 0, day = 0;
    bool operator==(const UtcDate&) const = default;
};

// Flooring to whole days counts a time just before midnight UTC as that day.
UtcDate utc_date(std::chrono::system_clock::time_point time) {
    auto days = std::chrono::floor<std::chrono::days>(time);
    std::chrono::year_month_day ymd{days};
    return {static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day())};
}

}  // namespace

// A bare level sets the default for every target. Otherwise the piece is "target", "target=level",
// "target[selectors]" or "target[selectors]=level". Without a level, the threshold a Directive
// starts with is kept.
tarn::Result<Directive, std::string> parse_directive(std::string_view piece) {
    Directive d;
    if (auto level = parse_level(piece)) {
        d.threshold = *level;
        return d;
    }
    std::string_view target = piece;
    std::string_view level_text;
    // With brackets, '=' is looked for only after ']'. For example, "net[{a}{b}]=debug" gives
    // target "net", field_count 2 and threshold Debug.
    auto bracket = piece.find('[');
    if (bracket != std::string_view::npos) {
        auto close = piece.find(']', bracket);
        if (close == std::string_view::npos) return tarn::unexpected(std::string("invalid filter directive"));
        auto selectors = piece.substr(bracket + 1, close - bracket - 1);
        d.has_selectors = true;
        d.field_count = static_cast<std::size_t>(std::count(selectors.begin(), selectors.end(), '{'));
        target = piece.substr(0, bracket);
        auto rest = piece.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != '=') return tarn::unexpected(std::string("invalid filter directive"));
            level_text = rest.substr(1);
            if (level_text.empty()) return tarn::unexpected(std::string(kLevelError));
        }
    } else if (auto eq = piece.rfind('='); eq != std::string_view::npos) {
        // rfind takes the last '=', so "a=b=info" gets target "a=b", which valid_target then
        // refuses.
        target = piece.substr(0, eq);
        level_text = piece.substr(eq + 1);
        if (level_text.empty()) return tarn::unexpected(std::string(kLevelError));
    }
    // An empty target is allowed only with selectors, as in "[{x}]"; "=info" is refused.
    if ((target.empty() && !d.has_selectors) || !valid_target(target))
        return tarn::unexpected(std::string("invalid filter directive"));
    d.target = std::string(target);
    // The level text is empty only for a bracketed piece with nothing after ']'.
    if (!level_text.empty()) {
        auto level = parse_level(level_text);
        if (!level) return tarn::unexpected(std::string(kLevelError));
        d.threshold = *level;
    }
    return d;
}

// A directive at the same place is replaced. A new one goes before the first less specific entry,
// keeping the list sorted so enabled() can stop at its first match. most_verbose_ is recomputed as
// the lowest threshold over all directives.
void LevelFilter::insert(Directive directive) {
    auto it = std::find_if(directives_.begin(), directives_.end(),
                           [&](const Directive& d) { return same_place(d, directive); });
    if (it != directives_.end()) {
        *it = std::move(directive);
    } else {
        auto pos = std::find_if(directives_.begin(), directives_.end(),
                                [&](const Directive& d) { return more_specific(directive, d); });
        directives_.insert(pos, std::move(directive));
    }
    most_verbose_ = Threshold::Off;
    for (const auto& d : directives_) most_verbose_ = std::min(most_verbose_, d.threshold);
}

// Splits `text` on commas and skips empty pieces. Each bad piece is reported through `report` and
// skipped rather than failing the whole filter. For example, "net=debug,,x y" keeps net=debug and
// reports "x y".
LevelFilter LevelFilter::build(std::string_view text, std::uint8_t verbose,
                               const std::function<void(const std::string&)>& report) {
    LevelFilter filter;
    bool any = false;
    std::size_t start = 0;
    // After a trailing comma, start equals text.size(). substr then gives an empty piece, which is
    // skipped, and the missing comma ends the loop.
    while (start <= text.size()) {
        auto comma = text.find(',', start);
        auto piece = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (!piece.empty()) {
            auto parsed = parse_directive(piece);
            if (parsed) {
                filter.insert(std::move(parsed).value());
                any = true;
            } else if (report) {
                report(fmt::format("ignoring {}: {}", tarn::log::quote(piece, "`", "`"), parsed.error()));
            }
        }
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (!any) filter.insert(Directive{"", 0, false, Threshold::Error});
    // The verbosity count sets the default for every target, replacing any bare level from the
    // text: 0 gives Info, 1 Debug, and 2 or more Trace.
    Threshold global = verbose == 0 ? Threshold::Info : verbose == 1 ? Threshold::Debug : Threshold::Trace;
    filter.insert(Directive{"", 0, false, global});
    return filter;
}

// A level below every threshold is rejected without a scan. Matching is by byte prefix, not by
// path segment: with "net=debug", a Debug line from "network" is enabled. The empty target matches
// everything and so acts as the default.
bool LevelFilter::enabled(Level level, std::string_view target) const {
    auto severity = static_cast<std::uint8_t>(level);
    if (severity < static_cast<std::uint8_t>(most_verbose_)) return false;
    for (const auto& d : directives_) {
        if (d.has_selectors) continue;  // the server opens no spans and attaches no field selectors
        if (target.substr(0, d.target.size()) != d.target) continue;
        return severity >= static_cast<std::uint8_t>(d.threshold);
    }
    // No directive matched, so the line is disabled.
    return false;
}

std::string format_line(std::chrono::system_clock::time_point time, Level level, std::string_view message,
                        bool colour) {
    // Seconds go through gmtime, and the rest prints as six digits of microseconds: 12.3456789 s
    // past the minute shows as :12.345678Z.
    auto micros = std::chrono::floor<std::chrono::microseconds>(time);
    auto secs = std::chrono::floor<std::chrono::seconds>(micros);
    std::string stamp;
    // When the time cannot be formatted, the line is still written with a placeholder stamp.
    try {
        stamp = fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:06}Z", fmt::gmtime(std::chrono::system_clock::to_time_t(secs)),
                            (micros - secs).count());
    } catch (...) {
        stamp = "<unknown time>";
    }
    auto index = static_cast<std::size_t>(level);
    // Without colour, the stamp, the five-character level word and the message are separated by
    // single spaces.
    if (!colour) return fmt::format("{} {} {}", stamp, kLevelWords[index], message);
    // The stamp and the level word are each wrapped in terminal escape codes; the message is
    // written unchanged.
    return fmt::format("\x1b[2m{}\x1b[0m {}{}\x1b[0m {}", stamp, kLevelColours[index], kLevelWords[index], message);
}

// The year is padded to four digits and the month and day to two, so the file names sort by date.
std::string log_file_name(std::chrono::system_clock::time_point time) {
    auto d = utc_date(time);
    return fmt::format("vellorin.log.{:04}-{:02}-{:02}", d.year, d.month, d.day);
}

// An unset variable reads as empty, as does a value that check_utf8 flags. Either one counts as
// not set.
std::string_view environment_text(const char* value) {
    if (value == nullptr) return {};
    std::string_view text(value);
    if (tarn::check_utf8(text)) return {};
    return text;
}

// Any non-empty NO_COLOR value turns colour off.
bool no_color_requested() { return !environment_text(std::getenv("NO_COLOR")).empty(); }

// The background writer: a bounded queue of finished lines and one thread appending them to
// the file of the current UTC day.
class FileWriter : public std::enable_shared_from_this<FileWriter> {
public:
    FileWriter(std::filesystem::path directory, std::size_t capacity)
        : directory_(std::move(directory)), capacity_(capacity) {}
    ~FileWriter() {
        if (file_) std::fclose(file_);
    }

    // Opens the current UTC day's file for appending. The directory is created only when the first
    // attempt fails. The old file is closed only after the new one is open, so on failure the
    // current file stays in use.
    tarn::Result<void, std::string> open(std::chrono::system_clock::time_point now) {
        auto date = utc_date(now);
        auto path = directory_ / log_file_name(now);
        // "e" opens the file close-on-exec, so a process the host starts does not inherit it.
        std::FILE* f = std::fopen(path.c_str(), "ae");
        if (!f) {
            std::error_code ec;
            std::filesystem::create_directories(directory_, ec);
            if (ec) return tarn::unexpected(std::string("failed to create log directory"));
            f = std::fopen(path.c_str(), "ae");
            if (!f) return tarn::unexpected(std::string("failed to create log file"));
        }
        if (file_) std::fclose(file_);
        file_ = f;
        date_ = date;
        return {};
    }

    // The thread holds its own shared_ptr, so the writer outlives its guard until run() returns,
    // even when stop() detaches the thread.
    void start() {
        auto self = shared_from_this();
        thread_ = std::thread([self] { self->run(); });
    }

    // A full queue or a stopping writer drops the line instead of waiting, so a slow disk never
    // blocks the thread that logs.
    void push(std::string line) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_ || queue_.size() >= capacity_) return;
            queue_.push_back(std::move(line));
        }
        wake_.notify_one();
    }

    // Waits up to 100 ms for room in the queue, then sets stopping_ and waits up to 1 s for run()
    // to drain and flush. The thread is joined only if it finished; otherwise it is detached. A
    // repeated call returns at once.
    void stop() {
        std::unique_lock lock(mutex_);
        if (stopping_) return;
        if (!room_.wait_for(lock, std::chrono::milliseconds(100), [&] { return queue_.size() < capacity_; })) {
            lock.unlock();
            std::fprintf(stdout, "Failed to send shutdown signal to logging worker. Error: %s\n", "the queue is full");
            std::fflush(stdout);
            thread_.detach();
            return;
        }
        stopping_ = true;
        wake_.notify_one();
        bool finished = done_.wait_for(lock, std::chrono::seconds(1), [&] { return finished_; });
        lock.unlock();
        if (finished) thread_.join();
        else thread_.detach();
    }

private:
    // Takes one line at a time and releases the lock while writing, so push() waits only for a
    // queue operation. After stopping_ is set, it still writes everything queued before leaving,
    // then flushes and signals stop().
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            while (!queue_.empty()) {
                std::string line = std::move(queue_.front());
                queue_.pop_front();
                lock.unlock();
                // Wakes stop() if it is waiting for room in the queue.
                room_.notify_one();
                write_line(line);
                lock.lock();
            }
            if (stopping_) break;
        }
        if (file_) std::fflush(file_);
        finished_ = true;
        done_.notify_all();
    }

    // The UTC date is checked for every line, so the first line after midnight opens the new day's
    // file.
    void write_line(const std::string& line) {
        auto now = std::chrono::system_clock::now();
        if (utc_date(now) != date_) {
            if (auto opened = open(now); !opened) {
                std::fprintf(stderr, "Couldn't create writer for logs: %s\n", opened.error().c_str());
                date_ = utc_date(now);  // keep writing into the previous file for the rest of the day
            }
        }
        if (!file_) return;
        std::fwrite(line.data(), 1, line.size(), file_);
        std::fputc('\n', file_);
        // Flushing only when nothing is waiting batches writes under load, while an idle log still
        // reaches the file promptly.
        if (queue_empty_hint()) std::fflush(file_);
    }

    bool queue_empty_hint() {
        std::lock_guard lock(mutex_);
        return queue_.empty();
    }

    std::filesystem::path directory_;
    std::size_t capacity_;
    std::FILE* file_ = nullptr;
    UtcDate date_;
    std::mutex mutex_;
    std::condition_variable wake_, room_, done_;
    std::deque<std::string> queue_;
    bool stopping_ = false;
    bool finished_ = false;
    std::thread thread_;
};

// The first file is opened on the caller's thread, so a directory or file that cannot be created
// is reported before any thread exists. std::thread reports a thread it cannot start by throwing
// std::system_error.
tarn::Result<std::shared_ptr<FileWriter>, std::string> start_file_writer(const std::filesystem::path& directory,
                                                                          std::size_t capacity) {
    auto writer = std::make_shared<FileWriter>(directory, capacity);
    TARN_TRY(writer->open(std::chrono::system_clock::now()));
    try {
        writer->start();
    } catch (const std::system_error& e) {
        return tarn::unexpected(std::string("failed to start the log writer thread: ") + e.what());
    }
    return writer;
}

void file_writer_push(FileWriter& writer, std::string line) { writer.push(std::move(line)); }

LogWriterGuard::LogWriterGuard(std::shared_ptr<FileWriter> writer) : writer_(std::move(writer)) {}

LogWriterGuard::~LogWriterGuard() {
    if (writer_) writer_->stop();
}

PipelineSink::PipelineSink(LevelFilter filter, bool colour, std::FILE* console, std::shared_ptr<FileWriter> file)
    : filter_(std::move(filter)), colour_(colour), console_(console), file_(std::move(file)) {}

bool PipelineSink::enabled(Level level, std::string_view target) const { return filter_.enabled(level, target); }

// The console line is written and flushed at once on the calling thread. The file gets its own
// uncoloured copy through the queue. The target does not appear in either.
void PipelineSink::write(Level level, std::string_view, std::string_view message) {
    auto now = std::chrono::system_clock::now();
    if (console_) {
        auto line = format_line(now, level, message, colour_);
        line.push_back('\n');
        std::fwrite(line.data(), 1, line.size(), console_);
        std::fflush(console_);
    }
    if (file_) file_->push(format_line(now, level, message, false));
}

tarn::Result<std::optional<LogWriterGuard>, std::string> install_logging(
    std::uint8_t verbose, const std::optional<std::filesystem::path>& log_path) {
    // installed refuses a second install, also across threads. sink is static, so the pointer
    // given to tarn::log::install stays valid for the rest of the process.
    static std::atomic<bool> installed{false};
    static std::unique_ptr<PipelineSink> sink;
    if (installed.exchange(true)) return tarn::unexpected(std::string("logging is already installed"));

    auto filter = LevelFilter::build(environment_text(std::getenv("VELLORIN_LOG")), verbose,
                                     [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });

    std::shared_ptr<FileWriter> file;
    if (log_path) {
        auto started = start_file_writer(*log_path);
        if (!started) {
            // A failed file start clears installed, so a later call can try again.
            installed = false;
            return tarn::unexpected(std::move(started).error());
        }
        file = std::move(started).value();
    }
    // Colour applies to the console only, and is on unless NO_COLOR is set.
    sink = std::make_unique<PipelineSink>(std::move(filter), !no_color_requested(), stdout, file);
    tarn::log::install(sink.get());
    if (file) return std::optional<LogWriterGuard>(LogWriterGuard(file));
    return std::optional<LogWriterGuard>();
}

}  // namespace vellorin::server::logging
