/*
 * Turns a loaded configuration into the ServerState the handlers share: each enabled feature's
 * markup is parsed into components, numeric settings are clamped, the favicon file becomes a
 * base64 data URL, both command trees are built and an optional schematic is loaded on a worker
 * pool. A step that fails returns a StartupError, through TARN_TRY or an early return, so the
 * first failure ends the build and the half-built state is discarded. Once the state is complete,
 * the longest status reply it could produce is measured, and a warning is logged when clients
 * would drop it.
 */
#include "server_state/server_state.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <system_error>

#include "tarn_binutils/log.hpp"
#include "tarn_structures/worker_pool.hpp"
#include "tarn_structures/world_loading.hpp"
#include "tarn_text_component/mini_message.hpp"

namespace vellorin::server_state {
namespace {

namespace floodgate = handlers::floodgate;

constexpr const char* kStartTarget = "vellorin_lib::server::start_server";
constexpr const char* kStateTarget = "vellorin_lib::server_state";
// The status reply length above which the last step of build_server_state logs a warning; start-up
// still succeeds.
constexpr std::size_t kMaxStatusReplyChars = 32767;

using tarn::text::parse_mini_message;

// A MiniMessage parse failure becomes a MiniMessageParse StartupError carrying the parser's own
// message.
tarn::Result<Component, StartupError> parse_markup(std::string_view text) {
    auto parsed = parse_mini_message(text);
    if (!parsed) {
        const auto& e = parsed.error();
        return tarn::unexpected(StartupError{StartupError::Kind::MiniMessageParse, e.message()});
    }
    return std::move(parsed).value();
}

// Empty text means no component at all rather than an empty one, so an empty configured string
// switches that message off.
tarn::Result<std::optional<Component>, StartupError> parse_optional_markup(std::string_view text) {
    if (text.empty()) return std::optional<Component>();
    return std::optional<Component>(TARN_TRY(parse_markup(text)));
}

StartupError floodgate_error(const floodgate::FloodgateError& error) {
    return StartupError{StartupError::Kind::Floodgate, "Floodgate configuration error: " + floodgate::fmt_floodgate_error(error)};
}

tarn::Result<std::string, std::error_code> read_file(const std::filesystem::path& path) {
    std::error_code ec;
    // Checked first so that a directory fails as is_a_directory; if the check itself errors, `ec`
    // is ignored and open or read reports the problem.
    if (std::filesystem::is_directory(path, ec)) return tarn::unexpected(std::make_error_code(std::errc::is_a_directory));
    // Opened close-on-exec: a process the host starts does not inherit it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Falls back to EIO so the returned code never reads as success when errno happens to be zero.
    if (fd < 0) return tarn::unexpected(std::error_code(errno ? errno : EIO, std::generic_category()));
    std::string content;
    char buf[16384];
    for (;;) {
        const auto n = ::read(fd, buf, sizeof buf);
        // A read interrupted by a signal is retried rather than treated as a failure.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // errno is saved before close, which may overwrite it.
            const int error_number = errno;
            ::close(fd);
            return tarn::unexpected(std::error_code(error_number, std::generic_category()));
        }
        if (n == 0) break;
        content.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return content;
}

std::string base64(std::string_view bytes) {
    // Four characters per started group of three bytes, plus one for the terminating NUL that
    // EVP_EncodeBlock writes. For 5 bytes: 4 * ((5 + 2) / 3) + 1 = 9, of which 8 are text; the
    // resize to the returned count drops the NUL.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

tarn::Result<std::optional<std::string>, StartupError> load_favicon(const std::string& path) {
    std::error_code ec;
    // A missing icon file means no favicon, not an error; only a failure to check for it, or to
    // read it, stops start-up.
    bool exists = std::filesystem::exists(path, ec);
    if (ec) return tarn::unexpected(StartupError{StartupError::Kind::Io, ec.message()});
    if (!exists) return std::optional<std::string>();
    auto content = read_file(path);
    if (!content) return tarn::unexpected(StartupError{StartupError::Kind::Io, content.error().message()});
    // The prefix always says PNG, whatever the file holds.
    return std::optional<std::string>("data:image/png;base64," + base64(*content));
}

}  // namespace

tarn::Result<std::optional<unsigned>, StartupError> worker_threads_setting(const char* value) {
    if (value == nullptr) return std::optional<unsigned>();
    const std::string_view text(value);
    unsigned count = 0;
    // from_chars accepts no sign or leading space, and the end check rejects trailing text: "8"
    // gives 8, while "+8", " 8", "8x" and "0" all fail with the same message.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || count < 1 ||
        count > tarn::structures::kMaxWorkerThreads)
        return tarn::unexpected(StartupError{
            StartupError::Kind::WorkerThreads,
            fmt::format("VELLORIN_WORKER_THREADS must be a whole number from 1 to {}, not {}",
                        tarn::structures::kMaxWorkerThreads, tarn::log::quote(text))});
    return std::optional<unsigned>(count);
}

tarn::Result<ServerState, StartupError> build_server_state(configuration::Config config) {
    using namespace configuration;
    ServerState state;

    if (const auto* enabled = enabled_floodgate(config.floodgate)) {
        auto settings = floodgate::load_floodgate_settings(*enabled);
        // Floodgate settings are loaded only when the table is enabled; their errors are prefixed
        // so the log names the section.
        if (!settings) return tarn::unexpected(floodgate_error(settings.error()));
        state.floodgate = std::move(settings).value();
    }

    state.forwarding = forwarding_mode(config.forwarding);
    if (state.forwarding.method == ForwardingMethod::Legacy) TARN_DEBUG(kStartTarget, "Enabling legacy forwarding");
    if (state.forwarding.method == ForwardingMethod::Modern) TARN_DEBUG(kStartTarget, "Enabling modern forwarding");

    if (const auto* boundaries = enabled_boundaries(config.world.boundaries)) {
        // With min_y 0, a spawn Y of -1.5 fails here, since the spawn would sit below the
        // boundary.
        if (static_cast<double>(boundaries->min_y) > config.world.spawn_position[1])
            return tarn::unexpected(StartupError{StartupError::Kind::SpawnBelowMinimum,
                                                 "the configured spawn position Y is below the configured minimum Y position"});
        state.boundaries = BoundariesSettings{boundaries->min_y, TARN_TRY(parse_optional_markup(boundaries->teleport_message))};
    }

    if (const auto* tab = enabled_tab_list(config.tab_list.mode)) {
        auto header = TARN_TRY(parse_markup(tab->header));
        auto footer = TARN_TRY(parse_markup(tab->footer));
        state.tab_list = TabListTexts{std::move(header), std::move(footer)};
    }

    if (const auto* bar = enabled_boss_bar(config.boss_bar)) {
        BossBarSettings settings;
        settings.title = TARN_TRY(parse_markup(bar->title));
        // A NaN health is passed through as it is; any other value is clamped, so 1.5 becomes 1.0
        // and -0.2 becomes 0.0.
        settings.health = std::isnan(bar->health) ? bar->health : std::clamp(bar->health, 0.0f, 1.0f);
        settings.colour = static_cast<std::uint8_t>(bar->color);
        settings.division = static_cast<std::uint8_t>(bar->division);
        state.boss_bar = std::move(settings);
    }

    if (const auto* title = enabled_title(config.title)) {
        TitleSettings settings;
        settings.title = TARN_TRY(parse_optional_markup(title->title));
        settings.subtitle = TARN_TRY(parse_optional_markup(title->subtitle));
        settings.fade_in = title->fade_in;
        settings.stay = title->stay;
        settings.fade_out = title->fade_out;
        // An enabled title whose title and subtitle are both empty is dropped, leaving state.title
        // unset.
        if (settings.title || settings.subtitle) state.title = std::move(settings);
    }

    state.favicon = TARN_TRY(load_favicon(config.server_list.server_icon));

    state.time = config.world.time.world_ticks();
    state.lock_time = config.world.experimental.lock_time;
    state.action_bar = TARN_TRY(parse_optional_markup(config.action_bar));
    state.flying_speed = config.fly.flying_speed;
    state.allow_flight = config.fly.allow_flight;
    state.flying = config.fly.flying;
    state.spawn_position = config.world.spawn_position;
    state.spawn_rotation = config.world.spawn_rotation;
    state.max_players = config.server_list.max_players;
    // A negative distance becomes 0; for example, 40 is cut to kMaxViewDistance (32) with a
    // warning.
    state.view_distance = std::max(config.world.experimental.view_distance, 0);
    if (state.view_distance > kMaxViewDistance) {
        TARN_WARN(kStateTarget, "The configured view_distance {} is above the game's maximum; using {}",
                  state.view_distance, kMaxViewDistance);
        state.view_distance = kMaxViewDistance;
    }
    state.show_online_player_count = config.server_list.show_online_player_count;
    state.hardcore = config.hardcore;
    state.fetch_player_skins = config.fetch_player_skins;
    state.reduced_debug_info = config.reduced_debug_info;
    state.player_listed = config.tab_list.player_listed;
    state.reply_to_status = config.server_list.reply_to_status;
    state.accept_transfers = config.accept_transfers;
    state.allow_unsupported_versions = config.connection.allow_unsupported_versions;
    state.dimension = legacy_dimension_id(config.world.dimension);
    state.default_game_mode = static_cast<std::uint8_t>(config.default_game_mode);
    state.keep_alive_interval_seconds = config.connection.keep_alive_interval_seconds;
    // A negative threshold leaves compression off; the level is capped at 9, so 12 becomes 9.
    if (config.compression.threshold >= 0)
        state.compression = net::CompressionSettings{config.compression.threshold,
                                                     static_cast<std::int32_t>(std::min<std::uint32_t>(config.compression.level, 9))};

    state.commands = CommandNames{config.commands.spawn, config.commands.fly, config.commands.fly_speed,
                                  config.commands.transfer};
    // Must come after `state.commands` is set, because the trees are built from those names.
    build_command_trees(state);

    // Read even when no schematic is configured, so an invalid value fails start-up either way.
    const auto workers = TARN_TRY(worker_threads_setting(std::getenv("VELLORIN_WORKER_THREADS")));
    if (!config.world.experimental.schematic_file.empty()) {
        // The loader returns its own failures, and a pool that cannot start all its threads runs
        // with fewer; what is left is memory running out while the pool is set up.
        auto world = [&]() -> tarn::Result<tarn::structures::World, tarn::structures::WorldLoadError> {
            try {
                return tarn::structures::with_worker_pool(
                    workers, [&] { return tarn::structures::load_world(config.world.experimental.schematic_file); });
            } catch (const std::exception& e) {
                return tarn::unexpected(tarn::structures::WorldLoadError::failed(
                    fmt::format("The worker pool that loads the world could not start: {}", e.what())));
            }
        }();
        // Loader failures and pool start-up failures both end start-up as a World error with the
        // loader's message.
        if (!world) return tarn::unexpected(StartupError{StartupError::Kind::World, world.error().message()});
        state.world = std::make_shared<const tarn::structures::World>(std::move(world).value());
    }

    state.message_of_the_day = TARN_TRY(parse_markup(config.server_list.message_of_the_day));
    state.welcome_message = TARN_TRY(parse_optional_markup(config.welcome_message));

    // Runs last because the length depends on both the message of the day and the favicon, set
    // above.
    if (auto length = largest_status_reply_length(state); length > kMaxStatusReplyChars)
        TARN_WARN(kStateTarget,
                  "The status reply with the configured server icon is {} characters long; clients drop replies "
                  "longer than {} characters, so the server will not show in their lists. Use a smaller icon.",
                  length, kMaxStatusReplyChars);
    return state;
}

void build_command_trees(ServerState& state) {
    // The same four names feed both trees; only the transfer flag differs between them.
    const minecraft_packets::CommandNames names{state.commands.spawn, state.commands.fly, state.commands.fly_speed,
                                                state.commands.transfer};
    state.command_tree = std::make_shared<const minecraft_packets::CommandTree>(
        minecraft_packets::build_command_tree(names, false));
    state.command_tree_with_transfer = std::make_shared<const minecraft_packets::CommandTree>(
        minecraft_packets::build_command_tree(names, true));
}

std::size_t largest_status_reply_length(const ServerState& state) {
    // {"version":{"name":"Vellorin 1.7.2-26.4-rc-2","protocol":-1},"players":{"max":M,"online":M},
    //  "description":D,"favicon":"F","enforces_secure_chat":false}
    constexpr std::string_view kFixed =
        R"({"version":{"name":"Vellorin 1.7.2-26.4-rc-2","protocol":1073742177},"players":{"max":,"online":},)"
        R"("description":,"enforces_secure_chat":false})";
    // Ten digits each for the max and online counts, the widest a 32-bit unsigned value prints
    // (4294967295), added to the fixed JSON text and the description's encoded size.
    std::size_t length = kFixed.size() + 2 * 10 + tarn::text::component_json_size(state.message_of_the_day);
    // A present favicon adds its key, quotes and comma plus the whole data URL; for an icon of
    // 40000 base64 characters this alone exceeds the limit.
    if (state.favicon) length += std::string_view(R"(,"favicon":"")").size() + state.favicon->size();
    return length;
}

}  // namespace vellorin::server_state
