/*
 * Gathers every packet record of both directions into one variant, Packet, and ties its
 * alternatives to PacketKind so that a packet's variant index is its kind. Two static asserts
 * check this at compile time. Adding a record therefore means adding it at the same position in
 * PacketKind, in kPacketKinds and in this list. The two concepts split records by shape: one that
 * has a `write` is sent by the server, and one that has a static `read` is received by it. The
 * templated `encode_packet_into` overloads choose between these two cases. `packet_kind` and
 * `packet_identifier` get the kind from the index alone, with no visit.
 */
#pragma once
// Packet: one record of any kind, for both directions. The alternatives are in the order of
// PacketKind, so a packet's kind is its index.

#include <string_view>
#include <variant>

#include "minecraft_packets/configuration.hpp"
#include "minecraft_packets/handshake.hpp"
#include "minecraft_packets/login.hpp"
#include "minecraft_packets/packet_kind.hpp"
#include "minecraft_packets/play/chat.hpp"
#include "minecraft_packets/play/chunk.hpp"
#include "minecraft_packets/play/commands.hpp"
#include "minecraft_packets/play/connection.hpp"
#include "minecraft_packets/play/join_game.hpp"
#include "minecraft_packets/play/movement.hpp"
#include "minecraft_packets/play/player_state.hpp"
#include "minecraft_packets/play/tab_list.hpp"
#include "minecraft_packets/status.hpp"

namespace minecraft_packets {

using Packet = std::variant<
    IntentionPacket, StatusRequestPacket, StatusResponsePacket, PingRequestPacket, PongResponsePacket,
    HelloPacket, LoginAcknowledgedPacket, CustomQueryAnswerPacket, CustomQueryPacket, LoginFinishedPacket,
    GameProfilePacket, LoginDisconnectPacket, LoginCompressionPacket, ServerboundFinishConfigurationPacket,
    ServerboundKnownPacksPacket, ConfigurationCustomPayloadPacket, ClientboundKnownPacksPacket,
    RegistryDataPacket, UpdateTagsPacket, ConfigurationKeepAlivePacket, FinishConfigurationPacket,
    ConfigurationDisconnectPacket, JoinGamePacket, PlayerPositionPacket, MovePlayerPosPacket,
    MovePlayerPosRotPacket, ChatCommandPacket, ChatPacket, SetDefaultSpawnPositionPacket, CommandsPacket,
    GameEventPacket, SetChunkCacheCenterPacket, LevelChunkWithLightPacket, LightUpdatePacket,
    PlayCustomPayloadPacket, SystemChatPacket, LegacyChatMessagePacket, PlayKeepAlivePacket,
    PlayDisconnectPacket, SetTimePacket, TabListPacket, PlayerInfoUpdatePacket, SetEntityDataPacket,
    BossEventPacket, SetTitleTextPacket, SetTitlesAnimationPacket, SetSubtitleTextPacket,
    LegacySetTitlePacket, SetActionBarTextPacket, TransferPacket, ClientboundPlayerAbilitiesPacket,
    ServerboundPlayerAbilitiesPacket>;

// The build fails if the variant has more or fewer alternatives than PacketKind has kinds.
static_assert(std::variant_size_v<Packet> == kPacketKindCount);

namespace detail {
template <std::size_t... I>
constexpr bool kinds_match_indices(std::index_sequence<I...>) {
    return ((static_cast<std::size_t>(std::variant_alternative_t<I, Packet>::kind) == I) && ...);
}
}  // namespace detail
static_assert(detail::kinds_match_indices(std::make_index_sequence<kPacketKindCount>{}),
              "Packet alternatives must follow the order of PacketKind");

// A record that the server sends.
template <class P>
concept ClientboundPacket = requires(const P& p, tarn::Buffer& out, ProtocolVersion v) {
    { P::kind } -> std::convertible_to<PacketKind>;
    { p.write(out, v) } -> std::same_as<tarn::WriteResult>;
};

// A record that the server receives.
template <class P>
concept ServerboundPacket = requires(tarn::ByteReader& in, ProtocolVersion v) {
    { P::kind } -> std::convertible_to<PacketKind>;
    { P::read(in, v) } -> std::same_as<tarn::Result<P, tarn::BinutilsError>>;
};

// The cast is only correct because of the two asserts above: index 5 is HelloPacket, so it gives
// PacketKind::Hello.
inline PacketKind packet_kind(const Packet& packet) noexcept {
    return static_cast<PacketKind>(packet.index());
}

// "minecraft:..." (static text).
inline std::string_view packet_identifier(const Packet& packet) noexcept {
    // Kinds from different states or directions can share the same text. A
    // ConfigurationKeepAlivePacket and a PlayKeepAlivePacket both give "minecraft:keep_alive".
    return packet_identifier(packet_kind(packet));
}

}  // namespace minecraft_packets
