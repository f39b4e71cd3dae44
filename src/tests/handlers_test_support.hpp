#pragma once
// Helpers shared by the handler tests: a client in a given state and the outgoing queue in a form
// that is easy to compare.

#include <fmt/format.h>

#include <cstddef>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "handlers/dispatch.hpp"

namespace vellorin::test_support {

// One queue entry: the packet identifier, "state <direction> <state>", "compression ...",
// "stream" for a packet source, "deferred" for anything else.
inline std::string describe(const server::OutgoingEntry& entry) {
    namespace mp = minecraft_packets;
    if (const auto* packet = std::get_if<mp::Packet>(&entry)) return std::string(mp::packet_identifier(*packet));
    if (const auto* change = std::get_if<server::ChangeState>(&entry))
        return fmt::format("state {} {}", mp::debug_name(change->direction), mp::debug_name(change->state));
    if (const auto* enable = std::get_if<server::EnableCompression>(&entry))
        return enable->settings ? fmt::format("compression {} {}", enable->settings->threshold, enable->settings->level)
                                : "compression";
    if (std::holds_alternative<std::unique_ptr<server::PacketSource>>(entry)) return "stream";
    return "deferred";
}

inline std::vector<std::string> describe(const server::OutgoingQueue& queue) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < queue.size(); ++i) out.push_back(describe(queue.at(i)));
    return out;
}

// The entries up to the join sequence's switch to play, inclusive: what the login and the
// configuration phase queue, without the join's own packets.
inline std::vector<std::string> up_to_join(std::vector<std::string> entries) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i] == "state Serverbound Play") {
            entries.resize(i + 1);
            break;
        }
    }
    return entries;
}

template <class P>
const P& packet_at(const server::OutgoingQueue& queue, std::size_t i) {
    return std::get<P>(std::get<minecraft_packets::Packet>(queue.at(i)));
}

// A client of `version` whose both directions are in `state`; past the login state its login has
// succeeded, as it must have to get there.
inline server::ClientState client_at(
    minecraft_packets::ProtocolVersion version,
    minecraft_packets::ConnectionState state = minecraft_packets::ConnectionState::Login) {
    server::ClientState client;
    client.protocol_version = version;
    client.inbound_state = client.outbound_state = state;
    client.login_succeeded =
        state == minecraft_packets::ConnectionState::Configuration || state == minecraft_packets::ConnectionState::Play;
    return client;
}

}  // namespace vellorin::test_support
