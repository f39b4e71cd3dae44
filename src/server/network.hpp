#pragma once
// The listener, the accept loop, one task per connection, and the dispatch of each frame.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "core/cancellation_token.hpp"
#include "net/frame_codec.hpp"
#include "server/client_data.hpp"
#include "server/outgoing_queue.hpp"
#include "server/server_address.hpp"
#include "server_state/server_state.hpp"

namespace vellorin::server {

using server_state::SharedServerState;

// How long a connection may take from its accept to the configuration or play state.
inline constexpr std::chrono::seconds kLoginTimeout{30};

// Binds, logs "Listening on: {}", accepts until the shutdown trigger fires, then logs the
// shutdown line and closes the listener. A failed bind ends the process with status 1.
asio::awaitable<void> listen_and_serve(ServerAddress address, SharedServerState state,
                                       CancellationTokenHandle* token);

// Binds the first of `endpoints` that can be opened, bound and listened on; otherwise the last
// error, or "could not resolve to any address" when there is none.
tarn::Result<asio::ip::tcp::acceptor, std::error_code> bind_first_address(
    const asio::any_io_executor& executor, std::span<const asio::ip::tcp::endpoint> endpoints);

// Resolves the address and binds the first socket address that works.
asio::awaitable<tarn::Result<asio::ip::tcp::acceptor, std::error_code>> bind_listener(const ServerAddress& address);

asio::awaitable<void> accept_loop(asio::ip::tcp::acceptor& listener, SharedServerState state);

// How long a frame that has started to arrive may go without bytes received, and a write that
// waits for the peer without the peer taking bytes (since the last it took, of any write).
inline constexpr std::chrono::seconds kStallTimeout{30};

// One connection from accept to close; closed when it has not reached the configuration or
// play state `login_timeout` after its accept (whatever it sends meanwhile, and also while a
// write waits for it), or when a partial frame has received nothing, or a write has had nothing
// taken, for `stall_timeout`. A client is judged by what it sent only once the socket has nothing
// more for it: bytes that came in time but wait unread (the connection was writing a long join)
// are taken first, once. The close of a client that takes nothing (a write waiting, or bytes
// still held for it at its login timeout or when its frame stalls) resets the connection, so
// that the kernel drops what it holds for the client at once; every other close is graceful.
asio::awaitable<void> serve_connection(asio::ip::tcp::socket socket, SharedServerState state,
                                       std::chrono::milliseconds login_timeout = kLoginTimeout,
                                       std::chrono::milliseconds stall_timeout = kStallTimeout);

// Decodes one frame body, runs its handler and carries out the queue it returned. A write that
// makes no progress for `stall_timeout` (a peer that does not read) ends the connection, by a
// reset once the stream is dropped.
asio::awaitable<tarn::Result<void, ProcessError>> process_packet(ClientData& client, const SharedServerState& state,
                                                                 net::Payload body, bool& joined,
                                                                 std::chrono::milliseconds stall_timeout = kStallTimeout);

// The same in three parts, so that a frame whose writes complete at once is processed without
// a wait. take_packet decodes the body, runs its handler and counts the join: the queue to carry
// out, or the outcome. drain_now carries out the queue from the front as long as nothing needs
// a wait: it gives the outcome when the frame is done, and nothing when the rest must be
// awaited with drain (`rest` then holds the bytes of a packet the socket did not take whole).
// drain gathers its writes, shares the thread with the other connections while it has much to
// write, and gives up a write that makes no progress for `stall_timeout`.
tarn::Result<OutgoingQueue, ProcessError> take_packet(ClientData& client, const SharedServerState& state,
                                                      std::span<const std::uint8_t> body, bool& joined);
std::optional<tarn::Result<void, ProcessError>> drain_now(ClientData& client, const SharedServerState& state,
                                                          OutgoingQueue& queue, net::Payload& rest);
asio::awaitable<tarn::Result<void, ProcessError>> drain(ClientData& client, const SharedServerState& state,
                                                        OutgoingQueue queue, net::Payload rest,
                                                        std::chrono::milliseconds stall_timeout = kStallTimeout);

// An I/O error in its detailed form, as "Failed to accept a connection: {}" shows it: for an
// operating-system error `Os { code: 24, kind: Uncategorized, message: "Too many open files" }`,
// otherwise `Custom { kind: Other, error: "..." }`.
std::string describe_io_error(const std::error_code& ec);
std::string_view io_error_kind(int os_error);

// "[addr]:port" for IPv6, "a.b.c.d:port" for IPv4.
std::string format_endpoint(const asio::ip::tcp::endpoint& endpoint);

}  // namespace vellorin::server
