#pragma once
// Chat: what the client types, and the messages, titles and boss bar the server shows.

#include <cstdint>
#include <string>
#include <variant>

#include "minecraft_packets/common.hpp"
#include "minecraft_packets/packet_kind.hpp"
#include "minecraft_packets/protocol_version.hpp"
#include "nbt/tag.hpp"
#include "tarn_binutils/byte_reader.hpp"
#include "tarn_binutils/uuid.hpp"
#include "tarn_binutils/writers.hpp"
#include "tarn_text_component/component.hpp"

namespace minecraft_packets {

// A command typed without its slash (from 1.19).
struct ChatCommandPacket {
    static constexpr PacketKind kind = PacketKind::ChatCommand;
    std::string command;

    static tarn::Result<ChatCommandPacket, tarn::BinutilsError> read(tarn::ByteReader& in, ProtocolVersion p);
    friend bool operator==(const ChatCommandPacket&, const ChatCommandPacket&) = default;
};

// A chat line; the signature fields that newer clients append are not read.
struct ChatPacket {
    static constexpr PacketKind kind = PacketKind::Chat;
    std::string message;

    static tarn::Result<ChatPacket, tarn::BinutilsError> read(tarn::ByteReader& in, ProtocolVersion p);
    friend bool operator==(const ChatPacket&, const ChatPacket&) = default;
};

// Chat types of the 1.19 chat-type registry that the server sends to 1.19 clients: a system
// message in the chat, and the game-info line above the hotbar.
inline constexpr std::int32_t kSystemChatTypeId = 1;
inline constexpr std::int32_t kGameInfoChatTypeId = 2;

// A system message (from 1.19): the same message as JSON text (up to 1.20.2) and as NBT (from
// 1.20.3); the encoder picks the form. 1.19 clients receive the chat type (system, or game info
// for an overlay) in place of the overlay flag.
struct SystemChatPacket {
    static constexpr PacketKind kind = PacketKind::SystemChat;

    std::string content_json;
    nbt::NbtTag content_nbt;
    bool overlay = false;

    // Both forms of `content`.
    static SystemChatPacket of(const tarn::text::Component& content, bool overlay);

    tarn::WriteResult write(tarn::Buffer& out, ProtocolVersion p) const;
};

// Chat positions of the chat packet before 1.19.
inline constexpr std::uint8_t kChatPositionSystem = 1;
inline constexpr std::uint8_t kChatPositionGameInfo = 2;

// A chat message before 1.19: JSON text, its position from 1.8 and the sender from 1.16.
struct LegacyChatMessagePacket {
    static constexpr PacketKind kind = PacketKind::LegacyChatMessage;

    std::string message;
    tarn::Uuid sender;
    std::uint8_t position = kChatPositionSystem;

    tarn::WriteResult write(tarn::Buffer& out, ProtocolVersion p) const;
};

// The action-bar line of clients without an action-bar packet (1.8 to 1.10): the component's
// legacy text form, as the JSON object {"text":...}, nil sender, game-info position.
LegacyChatMessagePacket legacy_text_json(const tarn::text::Component& component);

// The title times, in ticks.
struct TitleTimes {
    std::int32_t fade_in = 0;
    std::int32_t stay = 0;
    std::int32_t fade_out = 0;

    friend bool operator==(const TitleTimes&, const TitleTimes&) = default;
};

// The title (from 1.17).
struct SetTitleTextPacket {
    static constexpr PacketKind kind = PacketKind::SetTitleText;
    tarn::text::Component text;

    tarn::WriteResult write(tarn::Buffer& out, ProtocolVersion p) const;
};

// The title times (from 1.17).
struct SetTitlesAnimationPacket {
    static constexpr PacketKind kind = PacketKind::SetTitlesAnimation;
    std::int32_t fade_in = 0;
    std::int32_t stay = 0;
    std::int32_t fade_out = 0;

    tarn::WriteResult write(tarn::Buffer& out, ProtocolVersion p) const;
};

// The subtitle (from 1.17).
struct SetSubtitleTextPacket {
    static constexpr PacketKind kind = PacketKind::SetSubtitleText;
    tarn::text::Component text;

    tarn::WriteResult write(tarn::Buffer& out, ProtocolVersion p) const;
};

// What one title packet before 1.17 does.
namespace title_action {
struct SetTitle {
    tarn::text::Component text;
};
struct SetSubtitle {
    tarn::text::Component text;
};
// Only from 1.11; before, the action bar is a chat line (`legacy_text_json`).
struct SetActionBar {
    tarn::text::Component text;
};
struct SetTimes {
    TitleTimes times;
};
struct Hide {};
struct Reset {};
}  // namespace title_action

using TitleAction = std::variant<title_action::SetTitle, title_action::SetSubtitle, title_action::SetActionBar,
                                 title_action::SetTimes, title_action::Hide, title_action::Reset>;

// Title, subtitle, action bar or times before 1.17.
struct LegacySetTitlePacket {
    static constexpr PacketKind kind = PacketKind::LegacySetTitle;
    TitleAction action;

    tarn::WriteResult write(tarn::Buffer& out, ProtocolVersion p) const;
};

// The action bar (from 1.17).
struct SetActionBarTextPacket {
    static constexpr PacketKind kind = PacketKind::SetActionBarText;
    tarn::text::Component text;

    tarn::WriteResult write(tarn::Buffer& out, ProtocolVersion p) const;
};

// What one boss-bar packet does to the bar of its UUID. Colour and division are the indices of
// the configured values (pink 0 ... white 6; none 0, 6, 10, 12, 20 notches 1 ... 4).
namespace boss_event {
struct Add {
    tarn::text::Component title;
    float health = 1.0f;
    std::uint32_t color = 0;
    std::uint32_t division = 0;
    std::uint8_t flags = 0;
};
struct Remove {};
struct UpdateHealth {
    float health = 1.0f;
};
struct UpdateTitle {
    tarn::text::Component title;
};
struct UpdateStyle {
    std::uint32_t color = 0;
    std::uint32_t division = 0;
};
struct UpdateFlags {
    std::uint8_t flags = 0;
};
}  // namespace boss_event

// In the order of the operation numbers 0 to 5.
using BossEventOperation = std::variant<boss_event::Add, boss_event::Remove, boss_event::UpdateHealth,
                                        boss_event::UpdateTitle, boss_event::UpdateStyle, boss_event::UpdateFlags>;

// The boss bar (from 1.9).
struct BossEventPacket {
    static constexpr PacketKind kind = PacketKind::BossEvent;
    tarn::Uuid uuid;
    BossEventOperation operation;

    tarn::WriteResult write(tarn::Buffer& out, ProtocolVersion p) const;
};

}  // namespace minecraft_packets
