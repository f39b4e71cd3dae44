#pragma once
// Layouts that the configuration and play states share: the plugin message, the keep-alive and
// the disconnect. Each state has its own packet kind (with its own ids) built on these.

#include <cstdint>
#include <vector>

#include "minecraft_packets/protocol_version.hpp"
#include "tarn_binutils/identifier.hpp"
#include "tarn_binutils/writers.hpp"
#include "tarn_text_component/component.hpp"

namespace minecraft_packets {

// A plugin message: the channel, then the data with its byte count in front.
struct CustomPayload {
    tarn::Identifier channel;
    std::vector<std::uint8_t> data;

    tarn::WriteResult write(tarn::Buffer& out, ProtocolVersion p) const;
};

// A keep-alive: one random 32-bit id, sent sign-extended to 64 bits by newer versions.
struct KeepAlive {
    std::int32_t id = 0;

    std::int64_t id64() const noexcept { return id; }
    tarn::WriteResult write(tarn::Buffer& out, ProtocolVersion p) const;
};

// A disconnect: the reason as JSON text before 1.20.3, as network NBT from then on.
struct Disconnect {
    tarn::text::Component reason;

    tarn::WriteResult write(tarn::Buffer& out, ProtocolVersion p) const;
};

// What the writer of a kind without its payload writer yet returns: encoding it fails (with
// "Failed to write packet") rather than sending a client an incomplete packet.
inline tarn::WriteResult payload_writer_missing() {
    return tarn::unexpected(
        tarn::WriteError::io(tarn::IoError{tarn::IoErrorKind::Other, "no payload writer for this packet kind"}));
}

}  // namespace minecraft_packets
