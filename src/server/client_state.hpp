#pragma once
// What the server knows about one connection, and the player's identity on it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "minecraft_packets/connection_state.hpp"
#include "minecraft_packets/protocol_version.hpp"
#include "tarn_binutils/uuid.hpp"

namespace vellorin::server {

struct ProfileProperty {
    std::string name;
    std::string value;
    std::optional<std::string> signature;
};

struct GameProfile {
    std::string name;
    tarn::Uuid uuid;
    std::optional<ProfileProperty> property;
};

// Whether the keep-alive has been asked for (by login) and started (by the dispatcher).
enum class KeepAliveState : std::uint8_t { Off = 0, Requested = 1, Running = 2 };

struct ClientState {
    std::optional<std::string> disconnect_reason;
    std::optional<GameProfile> game_profile;
    double last_y = 0.0;
    minecraft_packets::ProtocolVersion protocol_version = minecraft_packets::ProtocolVersion::Any;
    std::int32_t velocity_message_id = -1;
    float fly_speed = 0.05f;
    bool may_fly = false;
    bool flying = false;
    // Set once the login success is queued, after every check the configuration asks for (the
    // forwarded identity verified, the proxy's answer checked). Until then nothing of a later state
    // is accepted: no acknowledgement of the login, no configuration or play packet.
    bool login_succeeded = false;
    KeepAliveState keep_alive_state = KeepAliveState::Off;
    minecraft_packets::ConnectionState outbound_state = minecraft_packets::ConnectionState::Handshake;
    minecraft_packets::ConnectionState inbound_state = minecraft_packets::ConnectionState::Handshake;
};

// The name is kept to its first 16 bytes, unless the cut would fall inside a character.
GameProfile new_game_profile(std::string_view name, const tarn::Uuid& uuid, std::optional<ProfileProperty> property);

std::optional<GameProfile> game_profile(const ClientState& state);

// The stored profile's name, or "Anonymous".
std::string player_name(const ClientState& state);

// Stores the profile when none is stored; otherwise replaces only the stored name. Logs the
// player's UUID when the stored name is not empty.
void set_game_profile(ClientState& state, GameProfile profile);

}  // namespace vellorin::server
