#pragma once
// Chat: what the client types, and the messages, titles and boss bar the server shows.

#include "minecraft_packets/common.hpp"
#include "minecraft_packets/packet_kind.hpp"
#include "minecraft_packets/protocol_version.hpp"
#include "tarn_binutils/byte_reader.hpp"
#include "tarn_binutils/writers.hpp"

#include <string>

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

// A system message (from 1.19).
// Its record and payload come with its own writer; until then encoding it fails.
struct SystemChatPacket {
    static constexpr PacketKind kind = PacketKind::SystemChat;
    tarn::WriteResult write(tarn::Buffer&, ProtocolVersion) const { return payload_writer_missing(); }
};

// A chat message before 1.19.
// Its record and payload come with its own writer; until then encoding it fails.
struct LegacyChatMessagePacket {
    static constexpr PacketKind kind = PacketKind::LegacyChatMessage;
    tarn::WriteResult write(tarn::Buffer&, ProtocolVersion) const { return payload_writer_missing(); }
};

// The boss bar.
// Its record and payload come with its own writer; until then encoding it fails.
struct BossEventPacket {
    static constexpr PacketKind kind = PacketKind::BossEvent;
    tarn::WriteResult write(tarn::Buffer&, ProtocolVersion) const { return payload_writer_missing(); }
};

// The title (from 1.17).
// Its record and payload come with its own writer; until then encoding it fails.
struct SetTitleTextPacket {
    static constexpr PacketKind kind = PacketKind::SetTitleText;
    tarn::WriteResult write(tarn::Buffer&, ProtocolVersion) const { return payload_writer_missing(); }
};

// The title times (from 1.17).
// Its record and payload come with its own writer; until then encoding it fails.
struct SetTitlesAnimationPacket {
    static constexpr PacketKind kind = PacketKind::SetTitlesAnimation;
    tarn::WriteResult write(tarn::Buffer&, ProtocolVersion) const { return payload_writer_missing(); }
};

// The subtitle (from 1.17).
// Its record and payload come with its own writer; until then encoding it fails.
struct SetSubtitleTextPacket {
    static constexpr PacketKind kind = PacketKind::SetSubtitleText;
    tarn::WriteResult write(tarn::Buffer&, ProtocolVersion) const { return payload_writer_missing(); }
};

// Title, subtitle, action bar or times before 1.17.
// Its record and payload come with its own writer; until then encoding it fails.
struct LegacySetTitlePacket {
    static constexpr PacketKind kind = PacketKind::LegacySetTitle;
    tarn::WriteResult write(tarn::Buffer&, ProtocolVersion) const { return payload_writer_missing(); }
};

// The action bar (from 1.17).
// Its record and payload come with its own writer; until then encoding it fails.
struct SetActionBarTextPacket {
    static constexpr PacketKind kind = PacketKind::SetActionBarText;
    tarn::WriteResult write(tarn::Buffer&, ProtocolVersion) const { return payload_writer_missing(); }
};

}  // namespace minecraft_packets
