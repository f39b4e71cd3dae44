#pragma once
// What a player in the world can do: the four commands (spawn, fly, fly speed, transfer), typed
// as chat commands or as chat lines starting with a slash; the lower boundary, which sends a
// player who steps below it back to the spawn; and the flying flag the client reports.

#include <string_view>

#include "minecraft_packets/play/chat.hpp"
#include "minecraft_packets/play/commands.hpp"
#include "minecraft_packets/play/movement.hpp"
#include "server/client_state.hpp"
#include "server/outgoing_queue.hpp"
#include "server_state/server_state.hpp"

namespace vellorin::handlers {

// The command tree for a client of `version` (from 1.13): the shared tree with the transfer
// command from 1.20.5, the one without it before.
minecraft_packets::CommandsPacket command_tree_packet(const server_state::ServerState& state,
                                                      minecraft_packets::ProtocolVersion version);

// Runs one command (the text after the slash) and appends what it sends to `queue`. Never
// fails: an unknown command or bad arguments end it after its log line.
void run_command(server::ClientState& client, const server_state::ServerState& state, std::string_view command,
                 server::OutgoingQueue& queue);

// A move to height `y`: below the lower boundary by a small step from at or above it, the
// player goes back to the spawn (with the configured message).
server::HandlerResult move_player(double y, server::ClientState& client, const server_state::ServerState& state);

server::HandlerResult chat_command(const minecraft_packets::ChatCommandPacket& packet, server::ClientState& client,
                                   const server_state::ServerState& state);

// A chat line runs a command only when it starts with a slash.
server::HandlerResult chat_message(const minecraft_packets::ChatPacket& packet, server::ClientState& client,
                                   const server_state::ServerState& state);

// Keeps the flying bit the client reports; sends nothing.
server::HandlerResult player_abilities(const minecraft_packets::ServerboundPlayerAbilitiesPacket& packet,
                                       server::ClientState& client);

}  // namespace vellorin::handlers
