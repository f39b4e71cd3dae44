// Every serverbound frame body a client can send, decoded as a client of any supported version
// in any state: the first byte picks the version, the second the state, the rest is the body.

#include <cstdint>
#include <span>

#include "minecraft_packets/connection_state.hpp"
#include "minecraft_packets/decode.hpp"
#include "minecraft_packets/protocol_version.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const auto versions = minecraft_packets::supported_protocol_versions();
    const auto version = versions[data[0] % versions.size()];
    const auto state =
        static_cast<minecraft_packets::ConnectionState>(data[1] % minecraft_packets::kConnectionStateCount);
    auto decoded = minecraft_packets::decode_packet(version, state, std::span<const std::uint8_t>(data + 2, size - 2));
    (void)decoded;
    return 0;
}
