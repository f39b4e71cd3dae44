#pragma once
// The process-wide logging pipeline: the level filter built from -v and VELLORIN_LOG, the
// console lines, and the daily log file fed by a bounded background writer.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarn_binutils/log.hpp"
#include "tarn_binutils/result.hpp"

namespace vellorin::server::logging {

using tarn::log::Level;

// A filter threshold: a Level, or Off (nothing passes).
enum class Threshold : std::uint8_t { Trace = 0, Debug, Info, Warn, Error, Off };

struct Directive {
    std::string target;                  // empty: applies to every target
    std::size_t field_count = 0;         // field selectors in square brackets
    bool has_selectors = false;          // span or field selectors present
    Threshold threshold = Threshold::Trace;
};

// Parses one directive: a bare level, a bare target, or target=level, optionally with
// selectors in square brackets after the target. Returns the failure text otherwise.
tarn::Result<Directive, std::string> parse_directive(std::string_view piece);

class LevelFilter {
public:
    // Builds the filter from the filter variable's text and the -v count; pieces that do not
    // parse are handed to `report` as the line to print (without newline).
    static LevelFilter build(std::string_view directives, std::uint8_t verbose,
                             const std::function<void(const std::string&)>& report);

    bool enabled(Level level, std::string_view target) const;
    const std::vector<Directive>& directives() const { return directives_; }

private:
    void insert(Directive directive);

    std::vector<Directive> directives_;  // most specific first
    Threshold most_verbose_ = Threshold::Off;
};

// One log line in the console layout, without the trailing newline.
std::string format_line(std::chrono::system_clock::time_point time, Level level, std::string_view message,
                        bool colour);

// "vellorin.log.YYYY-MM-DD" for the UTC date of `time`.
std::string log_file_name(std::chrono::system_clock::time_point time);

class FileWriter;

// Keeps the background file writer alive; releasing it flushes and stops the writer.
class LogWriterGuard {
public:
    explicit LogWriterGuard(std::shared_ptr<FileWriter> writer);
    LogWriterGuard(LogWriterGuard&&) noexcept = default;
    LogWriterGuard& operator=(LogWriterGuard&&) noexcept = default;
    ~LogWriterGuard();

private:
    std::shared_ptr<FileWriter> writer_;
};

// The installed sink; exposed for tests, which build one without installing it.
class PipelineSink final : public tarn::log::Sink {
public:
    PipelineSink(LevelFilter filter, bool colour, std::FILE* console, std::shared_ptr<FileWriter> file);
    bool enabled(Level level, std::string_view target) const override;
    void write(Level level, std::string_view target, std::string_view message) override;

private:
    LevelFilter filter_;
    bool colour_;
    std::FILE* console_;
    std::shared_ptr<FileWriter> file_;
};

// Opens the day's file in `directory` (creating the directory when needed) and starts the
// writer thread. Lines past `capacity` queued lines are dropped.
tarn::Result<std::shared_ptr<FileWriter>, std::string> start_file_writer(const std::filesystem::path& directory,
                                                                          std::size_t capacity = 128000);
void file_writer_push(FileWriter& writer, std::string line);

// Installs the pipeline process-wide. Fails when the log file cannot be opened or a pipeline
// is already installed; the text says why.
tarn::Result<std::optional<LogWriterGuard>, std::string> install_logging(
    std::uint8_t verbose, const std::optional<std::filesystem::path>& log_path);

// An environment variable's value as the pipeline reads it: empty when the variable is unset
// (null) or its value is not valid UTF-8.
std::string_view environment_text(const char* value);

// True when NO_COLOR asks for plain lines (set, valid UTF-8 and not empty).
bool no_color_requested();

}  // namespace vellorin::server::logging
