/*
 * Loads the configuration file in stages: it reads the whole file with raw system calls, requires
 * UTF-8, expands environment placeholders, screens the text with check_toml_text, parses the TOML
 * and deserializes it into Config. A missing or blank file is overwritten with the default
 * configuration text, and the default record is returned. Each failure becomes a ConfigError whose
 * kind tells I/O, placeholder and TOML-reading failures apart, with a source position where one is
 * known.
 */
#include "configuration/config.hpp"
#include "configuration/deserialize.hpp"
#include "configuration/env_placeholders.hpp"
#include "configuration/text_util.hpp"
#include "configuration/toml_guard.hpp"
#include "tarn_binutils/log.hpp"

#include <fcntl.h>

#include <cerrno>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

namespace vellorin::configuration {

namespace {

// Builds "<message> (os error N)" from an errno value the caller has already saved.
ConfigError io_error(int error_number) {
    return {ConfigError::Kind::Io,
            std::generic_category().message(error_number) + " (os error " + std::to_string(error_number) + ")",
            std::nullopt};
}

ConfigError io_error(const std::error_code& ec) {
    return {ConfigError::Kind::Io, ec.message() + " (os error " + std::to_string(ec.value()) + ")", std::nullopt};
}

// Thin wrappers over the system calls, so a failure keeps the system's error number.
#ifdef _WIN32
int open_for_reading(const std::filesystem::path& p) { return ::_wopen(p.c_str(), _O_RDONLY | _O_BINARY); }
int open_for_writing(const std::filesystem::path& p) {
    return ::_wopen(p.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
}
long read_some(int fd, char* buf, std::size_t n) { return ::_read(fd, buf, static_cast<unsigned>(n)); }
long write_some(int fd, const char* buf, std::size_t n) { return ::_write(fd, buf, static_cast<unsigned>(n)); }
void close_file(int fd) { ::_close(fd); }
#else
// O_CLOEXEC keeps the descriptor from passing into child processes.
int open_for_reading(const std::filesystem::path& p) { return ::open(p.c_str(), O_RDONLY | O_CLOEXEC); }
int open_for_writing(const std::filesystem::path& p) {
    // The 0666 mode is reduced by the process umask, and O_TRUNC empties an existing file.
    return ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}
long read_some(int fd, char* buf, std::size_t n) { return ::read(fd, buf, n); }
long write_some(int fd, const char* buf, std::size_t n) { return ::write(fd, buf, n); }
void close_file(int fd) { ::close(fd); }
#endif

tarn::Result<std::string, ConfigError> read_whole_file(const std::filesystem::path& path) {
    const int fd = open_for_reading(path);
    // errno is read right after the failed open, before any other call can change it.
    if (fd < 0) return tarn::unexpected(io_error(errno));
    std::string bytes;
    char buf[16384];
    for (;;) {
        const long n = read_some(fd, buf, sizeof buf);
        if (n < 0) {
            // An interrupted read is simply retried.
            if (errno == EINTR) continue;
            // errno is saved before close_file, which may overwrite it.
            const int error_number = errno;
            close_file(fd);
            return tarn::unexpected(io_error(error_number));
        }
        // A zero-byte read means end of file.
        if (n == 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    close_file(fd);
    return bytes;
}

tarn::Result<void, ConfigError> write_whole_file(const std::filesystem::path& path, std::string_view text) {
    const int fd = open_for_writing(path);
    if (fd < 0) return tarn::unexpected(io_error(errno));
    std::size_t written = 0;
    while (written < text.size()) {
        const long n = write_some(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error_number = errno;
            close_file(fd);
            return tarn::unexpected(io_error(error_number));
        }
        // A write that makes no progress would loop forever, so it is turned into an error.
        if (n == 0) {
            close_file(fd);
            return tarn::unexpected(ConfigError{ConfigError::Kind::Io, "failed to write whole buffer", std::nullopt});
        }
        written += static_cast<std::size_t>(n);
    }
    close_file(fd);
    return {};
}

}  // namespace

tarn::Result<Config, ConfigError> parse_configuration(std::string_view toml_text) {
    // The text is screened before the parser sees it, and a refusal carries its own line and
    // column.
    if (auto refused = detail::check_toml_text(toml_text))
        return tarn::unexpected(ConfigError{ConfigError::Kind::TomlRead, std::move(refused->message),
                                            SourcePosition{refused->line, refused->column}});
    toml::table root;
    try {
        // toml::parse reports failures by throwing parse_error; only that type is caught here.
        root = toml::parse(toml_text);
    } catch (const toml::parse_error& e) {
        // The parser's text quotes the document (a repeated key, as written): escaped and cut
        // like any text from a file.
        const auto& begin = e.source().begin;
        return tarn::unexpected(ConfigError{ConfigError::Kind::TomlRead, tarn::log::escape(e.description()),
                                            SourcePosition{begin.line, begin.column}});
    }
    auto config = detail::deserialize_config(root);
    // Deserialization failures keep their message and position and are labelled TomlRead.
    if (!config)
        return tarn::unexpected(
            ConfigError{ConfigError::Kind::TomlRead, std::move(config.error().message), config.error().position});
    return std::move(*config);
}

tarn::Result<Config, ConfigError> save_default_configuration(const std::filesystem::path& path) {
    // The returned record is the default one, not a parse of the text just written.
    Config config = default_config();
    TARN_TRY(write_whole_file(path, default_configuration_text()));
    return config;
}

tarn::Result<Config, ConfigError> load_configuration(const std::filesystem::path& path) {
    std::error_code ec;
    (void)std::filesystem::status(path, ec);
    if (ec) {  // any failure to read the metadata counts as a missing file
        // Parent directories are created first so that the default file can be written; a bare
        // file name has an empty parent and needs none.
        const std::filesystem::path parent = path.parent_path();
        if (!parent.empty()) {
            std::filesystem::create_directories(parent, ec);
            if (ec) return tarn::unexpected(io_error(ec));
        }
        return save_default_configuration(path);
    }

    const std::string text = TARN_TRY(read_whole_file(path));
    // UTF-8 is checked on the raw file before substitution; substituted values are checked on
    // their own.
    if (!detail::is_valid_utf8(text))
        return tarn::unexpected(ConfigError{ConfigError::Kind::Io, "stream did not contain valid UTF-8", std::nullopt});
    // A file holding only blank text is overwritten with the default text.
    if (detail::is_blank(text)) return save_default_configuration(path);

    // Placeholders are expanded in the raw text before parsing, so they are replaced inside TOML
    // comments as well, and a missing variable fails the load even there.
    auto substituted = substitute_env_placeholders(text);
    if (!substituted)
        return tarn::unexpected(ConfigError{ConfigError::Kind::Placeholder, substituted.error().to_string(), std::nullopt});
    return parse_configuration(*substituted);
}

}  // namespace vellorin::configuration
