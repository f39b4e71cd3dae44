/*
 * Checks how log lines are chosen, laid out and written. A LevelFilter is built from a directive
 * string and a -v count, with bad pieces reported through a callback and skipped, and enabled()
 * then decides per level and target. format_line and log_file_name fix the text of a line and the
 * file's daily name. A file writer is started on a directory, fed with file_writer_push and
 * finished by LogWriterGuard, and PipelineSink writes filtered lines to a stream. Environment
 * values that are not UTF-8 read as empty text, which also decides NO_COLOR.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "server/logging.hpp"

using namespace vellorin::server::logging;
using tarn::log::Level;

namespace {

// Reports are kept only when a vector is passed; otherwise they are dropped.
LevelFilter filter(std::string_view env, std::uint8_t verbose, std::vector<std::string>* reports = nullptr) {
    return LevelFilter::build(env, verbose, [&](const std::string& line) {
        if (reports) reports->push_back(line);
    });
}

// Targets written like module paths; a directive names a target or one of its prefixes, so
// "vellorin_lib" also covers kNet and kStart.
constexpr const char* kNet = "vellorin_lib::server::network";
constexpr const char* kStart = "vellorin_lib::server::start_server";
constexpr const char* kSchem = "tarn_structures::schematic";

}  // namespace

TEST(LevelFilter, Cases) {
    struct Case {
        const char* env;
        std::uint8_t verbose;
        Level level;
        const char* target;
        bool passes;
    };
    for (const auto& c : std::vector<Case>{
             {"", 0, Level::Info, kStart, true},
             {"", 0, Level::Warn, kStart, true},
             {"", 0, Level::Debug, kStart, false},
             {"", 1, Level::Debug, kStart, true},
             {"", 1, Level::Trace, kStart, false},
             {"", 2, Level::Trace, kStart, true},
             {"", 3, Level::Trace, kStart, true},
             // a global level in the variable is replaced by the -v level
             {"warn", 0, Level::Info, kStart, true},
             {"trace", 0, Level::Debug, kStart, false},
             // per-target directives win for their targets
             {"vellorin_lib::server::network=trace", 0, Level::Trace, kNet, true},
             {"vellorin_lib::server::network=trace", 0, Level::Debug, kStart, false},
             {"vellorin_lib::server::network=trace", 0, Level::Info, kStart, true},
             {"vellorin_lib::server::network=trace,tarn_structures=off", 0, Level::Error, kSchem, false},
             {"vellorin_lib::server::network=trace,tarn_structures=off", 0, Level::Info, "other", true},
             {"vellorin_lib=off", 2, Level::Error, kNet, false},
             {"vellorin_lib=off", 2, Level::Trace, "tarn_binutils::x", true},
             // the longer target is the more specific one
             {"vellorin_lib=off,vellorin_lib::server=debug", 0, Level::Debug, kNet, true},
             {"vellorin_lib=off,vellorin_lib::server=debug", 0, Level::Error, "vellorin_lib::banner", false},
             // a bare target enables every level for it
             {"tarn_structures", 0, Level::Trace, kSchem, true},
             // levels in any letter case
             {"tarn_structures=DEBUG", 0, Level::Debug, kSchem, true},
             // a later directive of the same place replaces the earlier one
             {"tarn_structures=trace,tarn_structures=error", 0, Level::Warn, kSchem, false},
             // selectors never match: the server opens no spans
             {"vellorin_lib[conn]=trace", 0, Level::Trace, kNet, false},
         }) {
        // A new filter is built for each row, so no directive from one case carries over to the
        // next.
        EXPECT_EQ(filter(c.env, c.verbose).enabled(c.level, c.target), c.passes)
            << c.env << " -v" << int(c.verbose) << " " << c.target << " level " << int(c.level);
    }
}

TEST(LevelFilter, BadPiecesAreReportedAndSkipped) {
    std::vector<std::string> reports;
    // Four pieces: a level that is not known, an empty piece that is skipped without a report, a
    // valid directive, and a target with no level.
    auto f = filter("a=verbose,,vellorin_lib::server::network=trace,x=", 0, &reports);
    ASSERT_EQ(reports.size(), 2u);
    // rfind with position 0 returns 0 only when the report starts with that prefix.
    EXPECT_EQ(reports[0].rfind("ignoring `a=verbose`: ", 0), 0u) << reports[0];
    EXPECT_EQ(reports[1].rfind("ignoring `x=`: ", 0), 0u) << reports[1];
    // The valid directive between the bad ones still takes effect.
    EXPECT_TRUE(f.enabled(Level::Trace, kNet));
}

TEST(LevelFilter, ParseDirective) {
    auto d = parse_directive("a::b=warn");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->target, "a::b");
    EXPECT_EQ(d->threshold, Threshold::Warn);
    ASSERT_TRUE(parse_directive("OFF"));
    // A bare level parses as a directive with an empty target, which is the global level.
    EXPECT_EQ(parse_directive("OFF")->target, "");
    // An empty target, an unclosed bracket and a space in the target are each rejected.
    EXPECT_FALSE(parse_directive("=info"));
    EXPECT_FALSE(parse_directive("a[b=info"));
    EXPECT_FALSE(parse_directive("a b=info"));
}

TEST(Logging, LineLayout) {
    using namespace std::chrono;
    auto t = sys_days{year{2026} / 12 / 15} + hours{7} + minutes{8} + seconds{9} + microseconds{12};
    // The level is right-aligned in five characters, so INFO gets a leading space and TRACE none;
    // 12 µs show as six fractional digits.
    EXPECT_EQ(format_line(t, Level::Info, "Listening on: 0.0.0.0:25565", false),
              "2026-12-15T07:08:09.000012Z  INFO Listening on: 0.0.0.0:25565");
    EXPECT_EQ(format_line(t, Level::Trace, "x", false), "2026-12-15T07:08:09.000012Z TRACE x");
    // With colour on, the timestamp and the level are each wrapped in escape sequences that end
    // with a reset.
    EXPECT_EQ(format_line(t, Level::Warn, "w", true),
              "\x1b[2m2026-12-15T07:08:09.000012Z\x1b[0m \x1b[33m WARN\x1b[0m w");
    EXPECT_EQ(log_file_name(t), "vellorin.log.2026-12-15");
}

TEST(Logging, FileWriterCreatesDirectoryAndAppends) {
    // The pid keeps runs apart, and the nested directory checks that start_file_writer creates
    // missing parents.
    auto dir = std::filesystem::temp_directory_path() /
               ("vellorin-log-" + std::to_string(::getpid())) / "nested";
    // Leftovers from an earlier run are removed so that the file starts empty.
    std::filesystem::remove_all(dir.parent_path());
    auto path = dir / log_file_name(std::chrono::system_clock::now());
    // A new writer in each pass: the second line is appended to the same day's file, not written
    // over the first.
    for (const char* line : {"first", "second"}) {
        auto writer = start_file_writer(dir);
        ASSERT_TRUE(writer) << writer.error();
        // The guard ends the writer at the end of the pass, so the line is in the file before it
        // is read.
        LogWriterGuard guard(*writer);
        file_writer_push(**writer, line);
    }
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), "first\nsecond\n");
    std::filesystem::remove_all(dir.parent_path());
}

TEST(Logging, FileWriterDropsLinesBeyondCapacity) {
    auto dir = std::filesystem::temp_directory_path() / ("vellorin-cap-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    {
        // With a capacity of 1, pushes made while the queue is full are dropped: at least one of
        // the 1000 lines is written, but not all.
        auto writer = start_file_writer(dir, 1);
        ASSERT_TRUE(writer);
        LogWriterGuard guard(*writer);
        for (int i = 0; i < 1000; ++i) file_writer_push(**writer, "line");
    }
    std::ifstream in(dir / log_file_name(std::chrono::system_clock::now()));
    int lines = 0;
    for (std::string l; std::getline(in, l);) ++lines;
    EXPECT_GE(lines, 1);
    EXPECT_LT(lines, 1000);
    std::filesystem::remove_all(dir);
}

TEST(Logging, SinkWritesFilteredConsoleLinesWithoutTarget) {
    char buffer[4096] = {};
    // The buffer is zeroed, so the text read back ends where the written bytes end; fclose comes
    // after the sink is gone, which flushes its output.
    std::FILE* out = fmemopen(buffer, sizeof buffer, "w");
    {
        PipelineSink sink(filter("", 0), false, out, nullptr);
        EXPECT_FALSE(sink.enabled(Level::Debug, kNet));
        EXPECT_TRUE(sink.enabled(Level::Info, kNet));
        sink.write(Level::Info, kNet, "hello");
    }
    std::fclose(out);
    std::string text(buffer);
    EXPECT_NE(text.find(" INFO hello\n"), std::string::npos) << text;
    // Console lines leave the target out.
    EXPECT_EQ(text.find("vellorin_lib"), std::string::npos);
}

TEST(Logging, EnvironmentValuesThatAreNotUtf8CountAsEmpty) {
    // NO_COLOR is saved and restored, since setenv changes the environment of every later test in
    // the process.
    const char* before = std::getenv("NO_COLOR");
    std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    struct Case { const char* value; std::string_view text; bool no_color; };
    for (const auto& c : std::vector<Case>{
             {nullptr, "", false},
             {"", "", false},
             {"1", "1", true},
             {"caf\xc3\xa9", "caf\xc3\xa9", true},
             {"\xff\xfe", "", false},
             {"vellorin_lib=trace\xc3", "", false},
         }) {
        EXPECT_EQ(environment_text(c.value), c.text) << (c.value ? c.value : "(unset)");
        if (c.value) ::setenv("NO_COLOR", c.value, 1);
        else ::unsetenv("NO_COLOR");
        // A colour-off request needs the variable to read as non-empty text, so an unset variable,
        // an empty value and bytes that are not UTF-8 all leave colour on.
        EXPECT_EQ(no_color_requested(), c.no_color) << (c.value ? c.value : "(unset)");
    }
    if (saved) ::setenv("NO_COLOR", saved->c_str(), 1);
    else ::unsetenv("NO_COLOR");
}
