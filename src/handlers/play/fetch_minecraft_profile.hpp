#pragma once
// The player's own tab-list entry, with the skin fetched from the session service when the
// connection holds none and skin fetching is on. The fetch never holds the runtime's thread, is
// bounded in time and size, and never fails the connection: any failure leaves the entry
// without a property.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "minecraft_packets/packet.hpp"
#include "server/client_state.hpp"
#include "server/outgoing_queue.hpp"
#include "server_state/server_state.hpp"
#include "tarn_binutils/result.hpp"
#include "tarn_binutils/uuid.hpp"

namespace vellorin::handlers {

// The session service's base URL and, for tests, the certificate authorities to trust instead
// of the system's store.
inline constexpr const char* kSessionServiceUrlVariable = "VELLORIN_SESSION_SERVICE_URL";
inline constexpr const char* kSessionServiceCaFileVariable = "VELLORIN_SESSION_SERVICE_CA_FILE";
inline constexpr std::string_view kDefaultSessionServiceUrl = "https://sessionserver.mojang.com";

// The whole fetch, from the name lookup to the last byte, and the longest answer read.
inline constexpr std::chrono::milliseconds kProfileFetchTimeout{5000};
inline constexpr std::size_t kProfileMaxBodyBytes = 64 * 1024;

struct SessionService {
    std::string base_url{kDefaultSessionServiceUrl};
    std::optional<std::string> ca_file;
};

// The service named by the two variables; an unset or empty variable keeps its default.
SessionService session_service_from_environment();

// base URL + "/session/minecraft/profile/" + the UUID's 32 lower-case digits + "?unsigned=false".
std::string profile_url(const SessionService& service, const tarn::Uuid& uuid);

// The "properties" of a session service answer: a JSON object whose "properties" member is an
// array of objects each with a text "name" and "value" and an optional text (or null)
// "signature". Other members are ignored; a repeated member that is read is an error.
tarn::Result<std::vector<server::ProfileProperty>, std::string> deserialize_profile(std::string_view body);

struct ProfileFetchJob {
    std::string name;
    std::optional<server::ProfileProperty> property;
    tarn::Uuid uuid;
    bool fetch_player_skins = false;
    bool player_listed = true;
    // The game mode the join packet announced (spectator already shown as creative before 1.8).
    std::uint8_t game_mode = 0;
    SessionService service;
};

// The "minecraft:player_info_update" entry of the job's player: with the property the job
// holds, else (when fetching is on) with the "textures" property the service answers, else
// with none.
asio::awaitable<minecraft_packets::Packet> fetch_profile(ProfileFetchJob job);

// The job as the queue's deferred entry.
std::unique_ptr<server::DeferredJob> deferred_profile_fetch(ProfileFetchJob job);

// The join's profile entry for this connection, in the game mode of its join packet: none below 1.8
// or without a profile whose UUID is not nil.
std::unique_ptr<server::DeferredJob> profile_fetch_for(const server::ClientState& client,
                                                       const server_state::ServerState& state,
                                                       std::uint8_t game_mode);

}  // namespace vellorin::handlers
