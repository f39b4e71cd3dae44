#pragma once
// The configuration phase (1.20.2 and later): the registry data, the tags and the end of the
// phase, and the client's acknowledgement of that end.

#include <memory>
#include <span>
#include <string_view>

#include "minecraft_packets/configuration.hpp"
#include "server/client_state.hpp"
#include "server/outgoing_queue.hpp"
#include "server_state/server_state.hpp"

namespace vellorin::handlers {

// The server's brand, sent on the "minecraft:brand" channel.
inline constexpr std::string_view kServerBrand = "Vellorin";

// The configuration-state plugin message on "minecraft:brand" whose data is the brand's bytes.
minecraft_packets::ConfigurationCustomPayloadPacket brand_packet();

// The registry-form packets of one registry list, one at a time. The packet bodies are built
// once per registry group and shared; the stream only hands out views of them.
class RegistryDataStream final : public server::PacketSource {
public:
    RegistryDataStream(std::span<const minecraft_packets::Registry> registries,
                       std::span<const minecraft_packets::RegistryDataPacket> packets)
        : registries_(registries), packets_(packets) {}

    // The next registry's packet, or nothing at the end. Logs "Sending registry data" with the
    // registry's identifier.
    std::optional<server::Packet> next() override;
    // The number of registries left.
    std::size_t remaining() const noexcept { return packets_.size() - next_; }

private:
    std::span<const minecraft_packets::Registry> registries_;
    std::span<const minecraft_packets::RegistryDataPacket> packets_;
    std::size_t next_ = 0;
};

// Appends the registry data of the version's registry group (the codec for 1.20.2 and 1.20.3,
// a stream of one packet per registry from 1.20.5, entries without documents from 1.21.5 when
// the client holds the core pack), the tags (1.21.6 and later), the finish packet and the switch
// of the outbound direction to play. A lookup without data fails with the forwarded "REG_..."
// text and leaves `queue` to be discarded.
tarn::Result<void, server::HandlerError> queue_configuration_data(server::OutgoingQueue& queue,
                                                                  minecraft_packets::ProtocolVersion version,
                                                                  bool knows_core_pack);

// The client's known packs: the registry data follows.
server::HandlerResult select_known_packs(const minecraft_packets::ServerboundKnownPacksPacket& packet,
                                         server::ClientState& client);

// The client's acknowledgement of the finish: the join sequence.
server::HandlerResult finish_configuration(server::ClientState& client, const server_state::ServerState& state);

}  // namespace vellorin::handlers
