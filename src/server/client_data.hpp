#pragma once
// The per-connection handle: what the server knows about the client, the framed stream, and
// the keep-alive schedule.
//
// Everything of one connection runs inside its own task on the single runtime thread, and the
// task does one thing at a time (it waits for the next frame or tick, then processes it), so no
// part is ever used by two operations at once: the parts are plain members instead of being
// kept behind locks.

#include <chrono>
#include <cstdint>
#include <optional>
#include <system_error>

#include <asio/ip/tcp.hpp>

#include "net/packet_stream.hpp"
#include "server/client_state.hpp"
#include "server/controllable_interval.hpp"
#include "tarn_binutils/result.hpp"

namespace vellorin::server {

// How long the client has left what is written to it unacknowledged, for the stall timeout of
// the connection's writes: kept with the connection, so that no write starts it again.
struct OutputClock {
    // From when the bytes the socket holds for the client have gone unacknowledged; the epoch
    // while the socket held nothing at the last look.
    std::chrono::steady_clock::time_point since{};
    // What the client had acknowledged then (PacketStream::written less what the socket held).
    std::uint64_t acknowledged = 0;
};

// Until the client reaches the configuration or play state, its connection ends at this
// deadline, whatever it sends and however slowly it reads, also while a write waits for it.
struct LoginDeadline {
    std::chrono::steady_clock::time_point at = std::chrono::steady_clock::time_point::max();
    std::chrono::milliseconds timeout{0};
};

struct ClientData {
    ClientData(asio::ip::tcp::socket socket, std::chrono::seconds period, LoginDeadline login = {})
        : packet_stream(std::move(socket)), keep_alive_period(period), login(login) {}

    ClientState client_state;
    net::PacketStream packet_stream;
    ControllableInterval keep_alive;
    std::chrono::seconds keep_alive_period;
    OutputClock output_clock;
    LoginDeadline login;
};

// The deadline that ends a connection that has not reached the configuration or play state,
// nothing once it has.
std::optional<std::chrono::steady_clock::time_point> pending_login_deadline(const ClientData& client);
// Ends the stream at the login deadline: logged, and reset when the client has not acknowledged
// all that was written to it (this close sends no message), graceful otherwise.
void close_at_login_timeout(ClientData& client);

// Shuts the socket's writing direction (a socket no longer connected counts as success) and
// stops the keep-alive.
tarn::Result<void, std::error_code> shutdown_client(ClientData& client);

}  // namespace vellorin::server
