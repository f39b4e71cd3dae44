/*
 * Builds the server-list reply: the JSON text with the version's name and protocol number, the
 * message of the day, the shown online count, the player limit and the favicon. The encoded reply
 * goes through the state's `status_replies` cache, keyed by version and shown count, so equal
 * replies are encoded once. A reply that cannot be encoded is queued as a plain packet instead.
 */
#include "handlers/status.hpp"

#include "minecraft_packets/encode.hpp"
#include "minecraft_packets/status.hpp"

namespace vellorin::handlers {

using minecraft_packets::ProtocolVersion;

// Spans the oldest to the newest supported release, as "Vellorin <oldest>-<newest>".
std::string unsupported_version_name() {
    return fmt::format("Vellorin {}-{}", minecraft_packets::release_name(minecraft_packets::kOldestVersion),
                       minecraft_packets::release_name(minecraft_packets::kNewestVersion));
}

namespace {

// A relaxed load is enough, since the count is only shown and orders nothing else; with
// `show_online_player_count` off, every client sees 0.
std::uint32_t shown_online(const server_state::ServerState& state) {
    return state.show_online_player_count ? state.online_players->load(std::memory_order_relaxed) : 0;
}

std::string status_json(ProtocolVersion version, const server_state::ServerState& state, std::uint32_t online) {
    std::string name;
    std::int32_t protocol = -1;
    // A version the server does not know, and `Any`, get the range name with protocol -1.
    if (version != ProtocolVersion::Unsupported && version != ProtocolVersion::Any) {
        name = std::string(minecraft_packets::release_name(version));
        protocol = minecraft_packets::protocol_number(version);
    } else {
        name = unsupported_version_name();
    }
    auto response = minecraft_packets::new_status_response(std::move(name), protocol, state.message_of_the_day, online,
                                                           state.max_players, state.favicon);
    return minecraft_packets::status_response_json(response);
}

}  // namespace

std::string status_json(ProtocolVersion version, const server_state::ServerState& state) {
    return status_json(version, state, shown_online(state));
}

server::HandlerResult status_reply(const server::ClientState& client, const server_state::ServerState& state) {
    const auto version = client.protocol_version;
    // Read once, so that the cache key and the JSON inside the cached body show the same count.
    const auto online = shown_online(state);
    // Encoded once per version and online count, and shared by every reply that shows them.
    auto body = state.status_replies.get(static_cast<std::int32_t>(version), online, [&] {
        auto encoded = minecraft_packets::encode_packet(
            minecraft_packets::StatusResponsePacket{status_json(version, state, online)}, version);
        // An encoding failure yields an empty `Body`, which sends the unencoded fallback below.
        return encoded ? std::make_shared<const std::vector<std::uint8_t>>(std::move(*encoded))
                       : server_state::StatusReplies::Body{};
    });
    server::OutgoingQueue queue;
    if (body)
        queue.push_encoded({std::move(body), minecraft_packets::PacketKind::StatusResponse});
    else  // cannot be encoded: the drain reports why
        queue.push_packet(minecraft_packets::StatusResponsePacket{status_json(version, state, online)});
    return queue;
}

}  // namespace vellorin::handlers
