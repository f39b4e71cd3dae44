#pragma once
// The server-list exchange: status request and reply, ping and pong.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "minecraft_packets/packet_kind.hpp"
#include "minecraft_packets/protocol_version.hpp"
#include "tarn_binutils/byte_reader.hpp"
#include "tarn_binutils/writers.hpp"
#include "tarn_text_component/component.hpp"

namespace minecraft_packets {

struct StatusRequestPacket {
    static constexpr PacketKind kind = PacketKind::StatusRequest;
    static tarn::Result<StatusRequestPacket, tarn::BinutilsError> read(tarn::ByteReader&, ProtocolVersion) {
        return StatusRequestPacket{};
    }
    friend bool operator==(const StatusRequestPacket&, const StatusRequestPacket&) = default;
};

struct PingRequestPacket {
    static constexpr PacketKind kind = PacketKind::PingRequest;
    std::int64_t payload = 0;

    static tarn::Result<PingRequestPacket, tarn::BinutilsError> read(tarn::ByteReader& in, ProtocolVersion p);
    friend bool operator==(const PingRequestPacket&, const PingRequestPacket&) = default;
};

// The reply's JSON text, as status_response_json wrote it.
struct StatusResponsePacket {
    static constexpr PacketKind kind = PacketKind::StatusResponse;
    std::string json;

    tarn::WriteResult write(tarn::Buffer& out, ProtocolVersion p) const;
};

struct PongResponsePacket {
    static constexpr PacketKind kind = PacketKind::PongResponse;
    std::int64_t payload = 0;

    tarn::WriteResult write(tarn::Buffer& out, ProtocolVersion p) const;
};

struct StatusPlayerSample {
    std::string name;
    std::string id;
};

// What the server tells a client's server list. The field names are the JSON keys.
struct StatusResponse {
    struct Version {
        std::string name;
        std::int32_t protocol = 0;  // -1 for a client whose version is not supported
    };
    struct Players {
        std::uint32_t max = 0;
        std::uint32_t online = 0;
        std::optional<std::vector<StatusPlayerSample>> sample;
    };

    Version version;
    Players players;
    // The message of the day; its objects keep their members sorted by name.
    nlohmann::json description;
    std::optional<std::string> favicon;  // a data URL
    bool enforces_secure_chat = false;
};

// A reply with no player sample and enforces_secure_chat false; the description becomes its
// JSON value.
StatusResponse new_status_response(std::string version_name, std::int32_t protocol,
                                   const tarn::text::Component& description, std::uint32_t online,
                                   std::uint32_t max, std::optional<std::string> favicon);

// The compact JSON text: "version", "players", "description", "favicon" (when set),
// "enforces_secure_chat", in this order.
std::string status_response_json(const StatusResponse& response);

}  // namespace minecraft_packets
