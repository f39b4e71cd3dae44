#pragma once
// The tab list: header and footer, and the player entries.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "minecraft_packets/common.hpp"
#include "minecraft_packets/packet_kind.hpp"
#include "minecraft_packets/protocol_version.hpp"
#include "tarn_binutils/byte_reader.hpp"
#include "tarn_binutils/uuid.hpp"
#include "tarn_binutils/writers.hpp"
#include "tarn_text_component/component.hpp"

namespace minecraft_packets {

// Tab-list header and footer (from 1.8).
struct TabListPacket {
    static constexpr PacketKind kind = PacketKind::TabList;
    tarn::text::Component header;
    tarn::text::Component footer;

    tarn::WriteResult write(tarn::Buffer& out, ProtocolVersion p) const;
};

// A property of a player's profile (the skin's "textures").
struct PlayerProperty {
    std::string name;
    std::string value;
    std::optional<std::string> signature;

    friend bool operator==(const PlayerProperty&, const PlayerProperty&) = default;
};

// A chat session's key (1.19 and 1.19.1 entries only).
struct ChatSessionData {
    std::vector<std::uint8_t> public_key;
    std::vector<std::uint8_t> key_signature;
    std::int64_t expires_at = 0;

    friend bool operator==(const ChatSessionData&, const ChatSessionData&) = default;
};

// What an added player carries. Up to 1.19.2 every field is written; from 1.19.3 the add
// action writes only the name and the properties.
struct AddPlayerData {
    std::string name;
    std::vector<PlayerProperty> properties;
    std::optional<tarn::text::Component> display_name;
    std::optional<ChatSessionData> chat_session;
    std::uint32_t game_mode = 0;
    std::uint32_t latency = 0;
};

// Per-action data of an entry from 1.19.3, written in the order of their action bits.
namespace player_info_action {
struct AddPlayer {
    AddPlayerData data;
};
struct UpdateListed {
    bool listed = true;
};
}  // namespace player_info_action
using PlayerInfoAction = std::variant<player_info_action::AddPlayer, player_info_action::UpdateListed>;

struct PlayerInfoEntry {
    AddPlayerData add_player;                    // up to 1.19.2
    std::vector<PlayerInfoAction> entry_actions;  // from 1.19.3
    tarn::Uuid uuid;
};

// Tab-list entries.
struct PlayerInfoUpdatePacket {
    static constexpr PacketKind kind = PacketKind::PlayerInfoUpdate;

    static constexpr std::uint8_t kAddPlayer = 0x01;
    static constexpr std::uint8_t kUpdateListed = 0x08;

    std::uint32_t legacy_action = 0;  // up to 1.19.2: 0 adds players
    std::uint8_t actions = 0;         // from 1.19.3: the bits of the actions every entry carries
    std::vector<PlayerInfoEntry> entries;

    tarn::WriteResult write(tarn::Buffer& out, ProtocolVersion p) const;
};

// The tab-list entry of one player joining: its name, UUID and properties, the game mode its join
// packet announced (written up to 1.19.2; later versions carry none in this action), latency 1,
// listed as given; as the add action for every version and, from 1.19.3, with the listed flag.
PlayerInfoUpdatePacket player_info_add(std::string name, tarn::Uuid uuid, std::vector<PlayerProperty> properties,
                                       std::uint8_t game_mode, bool listed);

}  // namespace minecraft_packets
