#pragma once
// Velocity modern forwarding: the login plugin request for the player's data, and the check of
// the proxy's signed answer.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "minecraft_packets/login.hpp"
#include "server/client_state.hpp"
#include "server/outgoing_queue.hpp"
#include "server_state/server_state.hpp"
#include "tarn_binutils/byte_reader.hpp"

namespace vellorin::handlers {

// The disconnect text of every failed check.
inline constexpr std::string_view kVelocityRejection = "You must connect through a proxy.";
// The disconnect text for clients older than 1.13 behind Velocity.
inline constexpr std::string_view kVelocityTooOld = "This server is only compatible with Minecraft 1.13 and above.";
// The only forwarding version understood.
inline constexpr std::int32_t kVelocityForwardingVersion = 1;
// The message id stored while no request is outstanding.
inline constexpr std::int32_t kNoVelocityRequest = -1;

struct ForwardedPlayerInfo {
    std::string client_address;
    tarn::Uuid uuid;
    std::string user_name;
    // Kept only when its name is "textures".
    std::optional<server::ProfileProperty> property;
};

// Reads what follows the forwarding version: the client address, the UUID, the user name, the
// property count byte and, when it is 1, one property.
tarn::Result<ForwardedPlayerInfo, tarn::BinutilsError> read_forwarded_player_info(tarn::ByteReader& in);

// Whether the first 32 bytes of `data` are the HMAC-SHA256 of the rest under `secret`. The
// comparison takes the same time whatever bytes differ.
bool velocity_signature_valid(std::span<const std::uint8_t> data, std::string_view secret);

// Sends the player-info request with a fresh message id, or, before 1.13, stores the
// disconnect reason and sends nothing.
server::HandlerResult request_velocity_player_info(server::ClientState& client);

// Checks the proxy's answer to the outstanding request. An answer for no outstanding request is
// ignored; each request is answered once. A failed check stores the rejection as the disconnect
// reason. A good answer logs the player in under the forwarded name and UUID.
server::HandlerResult velocity_answer(const minecraft_packets::CustomQueryAnswerPacket& answer,
                                      server::ClientState& client, const server_state::ServerState& state);

}  // namespace vellorin::handlers
