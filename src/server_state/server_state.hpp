#pragma once
// Everything the handlers need that start-up settled. Built once, then shared read-only by every
// connection; only the online-player counter changes.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "configuration/config.hpp"
#include "handlers/floodgate.hpp"
#include "minecraft_packets/play/commands.hpp"
#include "net/frame_codec.hpp"
#include "server_state/shared_frames.hpp"
#include "tarn_text_component/component.hpp"

namespace tarn::structures {
class World;
}

namespace vellorin::server_state {

using tarn::text::Component;

// None, Legacy, BungeeGuard with its tokens, or Modern with its secret; never logged.
using configuration::ForwardingMode;

// Prefixes, flags and the 16-byte key of an enabled `floodgate` table; the key is never logged.
using handlers::floodgate::FloodgateSettings;

struct CommandNames {
    std::string spawn = "spawn";
    std::string fly = "fly";
    std::string fly_speed = "flyspeed";
    std::string transfer = "transfer";
};

struct TabListTexts {
    Component header;
    Component footer;
};

struct BossBarSettings {
    Component title;
    float health = 1.0f;
    std::uint8_t colour = 0;
    std::uint8_t division = 0;
};

struct BoundariesSettings {
    std::int32_t min_y = 0;
    std::optional<Component> teleport_message;
};

struct TitleSettings {
    std::optional<Component> title;
    std::optional<Component> subtitle;
    std::int32_t fade_in = 0;
    std::int32_t stay = 0;
    std::int32_t fade_out = 0;
};

// The largest view distance the game itself offers; start-up clamps the configured one to it.
inline constexpr std::int32_t kMaxViewDistance = 32;

// The encoded server-list replies, one per protocol version, each kept for the online count it
// shows and built again when that count changes. What else they show never changes while the
// server runs. A copy starts with none.
class StatusReplies {
public:
    using Body = std::shared_ptr<const std::vector<std::uint8_t>>;

    StatusReplies() = default;
    StatusReplies(const StatusReplies&) {}
    StatusReplies& operator=(const StatusReplies&) {
        std::lock_guard lock(mutex_);
        entries_.clear();
        return *this;
    }

    // The reply kept for `version` showing `online`, or else what `build` gives, kept from then
    // on when it is not empty.
    template <class Build>
    Body get(std::int32_t version, std::uint32_t online, Build&& build) const {
        std::lock_guard lock(mutex_);
        Entry* found = nullptr;
        for (auto& entry : entries_)
            if (entry.version == version) found = &entry;
        if (found && found->online == online) return found->body;
        Body body = build();
        if (!body) return body;
        if (found) *found = Entry{version, online, body};
        else entries_.push_back(Entry{version, online, body});
        return body;
    }

private:
    struct Entry {
        std::int32_t version;
        std::uint32_t online;
        Body body;
    };
    mutable std::mutex mutex_;
    mutable std::vector<Entry> entries_;
};

struct ServerState {
    std::optional<net::CompressionSettings> compression;
    ForwardingMode forwarding;
    std::optional<FloodgateSettings> floodgate;
    Component message_of_the_day;
    CommandNames commands;
    // The command tree of the configured names, built once: without the transfer command (clients
    // before 1.20.5) and with it. Empty until `build_command_trees`.
    std::shared_ptr<const minecraft_packets::CommandTree> command_tree;
    std::shared_ptr<const minecraft_packets::CommandTree> command_tree_with_transfer;
    std::optional<Component> welcome_message;
    std::optional<TabListTexts> tab_list;
    std::optional<BossBarSettings> boss_bar;
    std::optional<Component> action_bar;
    std::optional<BoundariesSettings> boundaries;
    std::optional<TitleSettings> title;
    std::optional<std::string> favicon;
    float flying_speed = 0.05f;
    bool allow_flight = false;
    bool flying = false;
    std::shared_ptr<std::atomic<std::uint32_t>> online_players = std::make_shared<std::atomic<std::uint32_t>>(0);
    std::int64_t time = 1000;
    bool lock_time = false;
    std::array<double, 3> spawn_position{0.0, 0.0, 0.0};
    std::array<float, 2> spawn_rotation{0.0f, 0.0f};
    std::shared_ptr<const tarn::structures::World> world;
    // The frames every connection shares (join chunks, registry data); filled as connections
    // need them.
    std::shared_ptr<SharedFrames> shared_frames = std::make_shared<SharedFrames>();
    std::uint64_t keep_alive_interval_seconds = 15;
    std::uint32_t max_players = 20;
    std::int32_t view_distance = 2;  // 0 to kMaxViewDistance
    bool show_online_player_count = true;
    bool hardcore = false;
    bool fetch_player_skins = false;
    bool reduced_debug_info = false;
    bool player_listed = true;
    bool reply_to_status = true;
    bool accept_transfers = false;
    bool allow_unsupported_versions = false;
    std::int8_t dimension = 0;
    std::uint8_t default_game_mode = 3;
    // Built from the fields above on first need.
    StatusReplies status_replies;
};

// The state shared by the run and every connection task. The run is single-threaded and the
// state is immutable but for the atomic counter, so the counted reference needs no lock.
using SharedServerState = std::shared_ptr<const ServerState>;

}  // namespace vellorin::server_state

namespace vellorin::server_state {

// Why building the server state failed; `message` is the text start-up logs.
struct StartupError {
    enum class Kind : std::uint8_t { World, MiniMessageParse, MiniMessageEncoding, SpawnBelowMinimum, Io, Floodgate, WorkerThreads };
    Kind kind = Kind::Io;
    std::string message;
};

// Builds both command trees from `commands`.
void build_command_trees(ServerState& state);

// The size of the worker pool that loads the world, from the text of VELLORIN_WORKER_THREADS
// (null when it is not set): nothing when unset (one thread per processor), else a whole number
// from 1 to 4096 in decimal; anything else fails with the text start-up shows.
tarn::Result<std::optional<unsigned>, StartupError> worker_threads_setting(const char* value);

// Derives the state from the configuration, checking what start-up checks, and loads the
// configured schematic into the world (none when the file name is empty), on the worker pool
// VELLORIN_WORKER_THREADS sizes. Consumes the configuration.
tarn::Result<ServerState, StartupError> build_server_state(configuration::Config config);

// The length of the status reply's JSON text for this state's description and icon, with the
// longest version name and player counts; used to warn about replies clients would drop.
std::size_t largest_status_reply_length(const ServerState& state);

}  // namespace vellorin::server_state
