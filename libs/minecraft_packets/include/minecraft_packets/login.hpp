#pragma once
// The login state: the client's hello, the proxy's plugin answer, login success, compression and
// the login disconnect.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "minecraft_packets/packet_kind.hpp"
#include "minecraft_packets/protocol_version.hpp"
#include "tarn_binutils/byte_reader.hpp"
#include "tarn_binutils/identifier.hpp"
#include "tarn_binutils/uuid.hpp"
#include "tarn_binutils/writers.hpp"

namespace minecraft_packets {

// One property of a player's profile, such as the skin's "textures".
struct ProfileProperty {
    std::string name;
    std::string value;
    std::optional<std::string> signature;

    friend bool operator==(const ProfileProperty&, const ProfileProperty&) = default;
};

// Name and value as strings, then one byte (1: a signature string follows).
tarn::Result<ProfileProperty, tarn::BinutilsError> read_profile_property(tarn::ByteReader& in);

// Name, value, then 0, or 1 and the signature.
tarn::WriteResult write_profile_property(tarn::Buffer& out, const ProfileProperty& property);

// The key the 1.19 and 1.19.1 clients sign their chat with.
struct HelloSignatureData {
    std::int64_t timestamp = 0;
    std::vector<std::uint8_t> public_key;
    std::vector<std::uint8_t> signature;

    friend bool operator==(const HelloSignatureData&, const HelloSignatureData&) = default;
};

struct HelloPacket {
    static constexpr PacketKind kind = PacketKind::Hello;
    // The game's limit on a player name, in characters; a longer name fails the read with
    // "string too long".
    static constexpr std::size_t kMaxNameLength = 16;

    std::string name;
    // Always present from 1.20.2; present from 1.19.3 when the client sent one.
    std::optional<tarn::Uuid> uuid;
    std::optional<HelloSignatureData> signature_data;

    static tarn::Result<HelloPacket, tarn::BinutilsError> read(tarn::ByteReader& in, ProtocolVersion p);
    friend bool operator==(const HelloPacket&, const HelloPacket&) = default;
};

struct LoginAcknowledgedPacket {
    static constexpr PacketKind kind = PacketKind::LoginAcknowledged;
    static tarn::Result<LoginAcknowledgedPacket, tarn::BinutilsError> read(tarn::ByteReader&, ProtocolVersion) {
        return LoginAcknowledgedPacket{};
    }
    friend bool operator==(const LoginAcknowledgedPacket&, const LoginAcknowledgedPacket&) = default;
};

// The answer to a plugin request (a proxy's forwarded player data).
struct CustomQueryAnswerPacket {
    static constexpr PacketKind kind = PacketKind::CustomQueryAnswer;

    std::int32_t message_id = 0;
    bool successful = false;
    // Every byte after the flag, whatever the flag says.
    std::vector<std::uint8_t> data;

    static tarn::Result<CustomQueryAnswerPacket, tarn::BinutilsError> read(tarn::ByteReader& in, ProtocolVersion p);
    friend bool operator==(const CustomQueryAnswerPacket&, const CustomQueryAnswerPacket&) = default;
};

// A plugin request; its data runs to the end of the packet, with no length.
struct CustomQueryPacket {
    static constexpr PacketKind kind = PacketKind::CustomQuery;

    std::uint32_t message_id = 0;
    tarn::Identifier channel;
    std::vector<std::uint8_t> data;

    tarn::WriteResult write(tarn::Buffer& out, ProtocolVersion p) const;
};

// The Velocity player-info request: channel "velocity:player_info", no data.
CustomQueryPacket velocity_player_info_request(std::uint32_t message_id);

// Login success up to 1.21.
struct GameProfilePacket {
    static constexpr PacketKind kind = PacketKind::GameProfile;

    tarn::Uuid uuid;
    std::string name;
    std::vector<ProfileProperty> properties;
    std::uint8_t trailing_flag = 0;

    tarn::WriteResult write(tarn::Buffer& out, ProtocolVersion p) const;
};

// Login success from 1.21.2.
struct LoginFinishedPacket {
    static constexpr PacketKind kind = PacketKind::LoginFinished;

    tarn::Uuid uuid;
    std::string name;
    std::vector<ProfileProperty> properties;
    tarn::Uuid second_uuid;
    std::uint8_t trailing_flag = 0;

    tarn::WriteResult write(tarn::Buffer& out, ProtocolVersion p) const;
};

struct LoginDisconnectPacket {
    static constexpr PacketKind kind = PacketKind::LoginDisconnect;

    // The reason component's JSON text, in every version.
    std::string reason;

    tarn::WriteResult write(tarn::Buffer& out, ProtocolVersion p) const;
};

struct LoginCompressionPacket {
    static constexpr PacketKind kind = PacketKind::LoginCompression;

    std::int32_t threshold = 0;

    tarn::WriteResult write(tarn::Buffer& out, ProtocolVersion p) const;
};

}  // namespace minecraft_packets
