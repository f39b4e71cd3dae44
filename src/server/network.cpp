// GCC 12 misreads the frame allocator of Asio's coroutines as a new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "server/network.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <random>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/ip/address.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "handlers/dispatch.hpp"
#include "minecraft_packets/decode.hpp"
#include "minecraft_packets/encode.hpp"
#include "server/deadline_queue.hpp"
#include "server/frame_writer.hpp"
#include "server/shutdown_signal.hpp"
#include "tarn_binutils/log.hpp"

namespace vellorin::server {
namespace {

using namespace asio::experimental::awaitable_operators;
using asio::ip::tcp;
using minecraft_packets::ProtocolVersion;
using Clock = std::chrono::steady_clock;

constexpr const char* kTarget = "vellorin_lib::server::network";

// How long a connection that began with FE (or FE 01) may take to show whether it is a legacy
// server-list ping or a frame split by the network.
constexpr std::chrono::milliseconds kLegacyPingWait{500};

std::minstd_rand& random_engine() {
    thread_local std::minstd_rand engine{std::random_device{}()};
    return engine;
}


// The host may start processes of its own: sockets must not leak into them, not even when a host
// thread forks between the creation of a socket and a later flag change. Sockets are therefore
// created close-on-exec, and non-blocking as the runtime uses them.
constexpr int kSocketFlags = SOCK_CLOEXEC | SOCK_NONBLOCK;

bool reached_configuration_or_play(const ClientState& state) {
    auto reached = [](ConnectionState s) { return s == ConnectionState::Configuration || s == ConnectionState::Play; };
    return reached(state.outbound_state) || reached(state.inbound_state);
}

// What the first bytes of a connection say. A 1.6 server-list ping starts with FE 01 FA; older
// clients send FE 01 or FE alone and then wait. FE 01 is also the length of a 254-byte frame,
// but a frame never starts with FE 01 FA (0xFA cannot begin a packet id of the handshake).
enum class FirstBytes { Modern, Legacy, Undecided };

FirstBytes classify_first_bytes(std::span<const std::uint8_t> head) {
    static constexpr std::uint8_t kLegacy[] = {0xFE, 0x01, 0xFA};
    const std::size_t n = std::min(head.size(), sizeof kLegacy);
    if (!std::equal(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(n), kLegacy)) return FirstBytes::Modern;
    return n == sizeof kLegacy ? FirstBytes::Legacy : FirstBytes::Undecided;
}

// The work one connection does between two turns of the event loop. Inflated bytes count as
// much as received ones, so a frame that inflates to megabytes ends the turn by itself.
class TurnBudget {
public:
    // With these limits a flooding connection holds the runtime for well under a millisecond
    // of plain frames, or for one large inflated frame, before the others run.
    static constexpr std::uint32_t kFrames = 64;
    static constexpr std::size_t kBytes = 64 * 1024;

    void add_frame(std::size_t payload) noexcept {
        ++frames_;
        add_bytes(payload);
    }
    // Counted up to kBytes, which spends the turn: 32 bits hold it.
    void add_bytes(std::size_t n) noexcept { bytes_ = static_cast<std::uint32_t>(std::min(bytes_ + n, kBytes)); }
    bool spent() const noexcept { return frames_ >= kFrames || bytes_ >= kBytes; }
    void reset() noexcept { frames_ = 0, bytes_ = 0; }

private:
    std::uint32_t frames_ = 0;
    std::uint32_t bytes_ = 0;
};

// The resolver gave no address at all.
class NoAddressCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "resolve"; }
    std::string message(int) const override { return "could not resolve to any address"; }
};

const std::error_category& no_address_category() {
    static const NoAddressCategory category;
    return category;
}

// Sends the keep-alive of the outbound state; false when the client is gone (or does not take
// what is written to it within `stall_timeout`).
asio::awaitable<bool> send_keep_alive(ClientData& client, std::chrono::milliseconds stall_timeout) {
    auto version = client.client_state.protocol_version;
    auto outbound = client.client_state.outbound_state;
    std::optional<Packet> packet;
    auto id = static_cast<std::int32_t>(random_engine()());
    if (outbound == ConnectionState::Configuration) packet.emplace(minecraft_packets::ConfigurationKeepAlivePacket{{id}});
    else if (outbound == ConnectionState::Play) packet.emplace(minecraft_packets::PlayKeepAlivePacket{{id}});
    else co_return true;

    TARN_TRACE(kTarget, "sending keep alive state={}", minecraft_packets::debug_name(outbound));
    FrameWriter writer(client, stall_timeout);
    if (auto added = writer.add_packet(*packet, version); !added) {
        TARN_DEBUG(kTarget, "Error processing packet: {}", added.error().message);
        co_return true;
    }
    auto written = co_await writer.flush();
    if (!written) {
        if (written.error().kind == ProcessError::Kind::Disconnect) co_return false;
        TARN_DEBUG(kTarget, "Error processing packet: {}", written.error().message);
    }
    co_return true;
}

}  // namespace

std::string_view io_error_kind(int os_error) {
    switch (os_error) {
        case EPERM:
        case EACCES: return "PermissionDenied";
        case ECONNREFUSED: return "ConnectionRefused";
        case ECONNRESET: return "ConnectionReset";
        case ECONNABORTED: return "ConnectionAborted";
        case ENOTCONN: return "NotConnected";
        case EADDRINUSE: return "AddrInUse";
        case EADDRNOTAVAIL: return "AddrNotAvailable";
        case EPIPE: return "BrokenPipe";
        case EAGAIN: return "WouldBlock";
        case EINVAL: return "InvalidInput";
        case ETIMEDOUT: return "TimedOut";
        case EINTR: return "Interrupted";
        case ENOMEM:
        case ENOBUFS: return "OutOfMemory";
        default: return "Uncategorized";
    }
}

std::string describe_io_error(const std::error_code& ec) {
    if (ec.category() == std::system_category() || ec.category() == std::generic_category() ||
        ec.category() == asio::error::get_system_category())
        return fmt::format("Os {{ code: {}, kind: {}, message: \"{}\" }}", ec.value(), io_error_kind(ec.value()),
                           ec.message());
    return fmt::format("Custom {{ kind: Other, error: \"{}\" }}", ec.message());
}

std::string format_endpoint(const tcp::endpoint& endpoint) {
    if (endpoint.address().is_v6()) return fmt::format("[{}]:{}", endpoint.address().to_string(), endpoint.port());
    return fmt::format("{}:{}", endpoint.address().to_string(), endpoint.port());
}

tarn::Result<void, std::error_code> shutdown_client(ClientData& client) {
    std::error_code ec;
    client.packet_stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec && ec != asio::error::not_connected && ec != std::errc::not_connected) return tarn::unexpected(ec);
    client.keep_alive.stop();
    return {};
}

std::optional<Clock::time_point> pending_login_deadline(const ClientData& client) {
    if (reached_configuration_or_play(client.client_state)) return std::nullopt;
    return client.login.at;
}

void close_at_login_timeout(ClientData& client) {
    TARN_DEBUG(kTarget, "Closing a connection that did not log in within {} ms", client.login.timeout.count());
    // A graceful close would keep what the client did not take queued in the kernel, with the
    // server's end of the connection, for minutes behind its zero window.
    client.packet_stream.abandon_if_unacknowledged();
}

tarn::Result<tcp::acceptor, std::error_code> bind_first_address(const asio::any_io_executor& executor,
                                                                 std::span<const tcp::endpoint> endpoints) {
    if (endpoints.empty()) return tarn::unexpected(std::error_code(1, no_address_category()));
    std::error_code last;
    for (const auto& endpoint : endpoints) {
        tcp::acceptor acceptor(executor);
        std::error_code step;
        const int fd = ::socket(endpoint.protocol().family(), SOCK_STREAM | kSocketFlags, 0);
        if (fd < 0) step = std::error_code(errno, asio::error::get_system_category());
        if (!step) acceptor.assign(endpoint.protocol(), fd, step);
        if (step && fd >= 0) ::close(fd);
        if (!step) acceptor.non_blocking(true, step);
        if (!step) acceptor.set_option(tcp::acceptor::reuse_address(true), step);
        // Keep-alives and movement answers are small and must not wait for Nagle's algorithm.
        // Accepted sockets inherit the option from the listener. Without it the connections
        // still work, only slower, so a failure is ignored.
        if (!step) {
            std::error_code no_delay_ec;
            acceptor.set_option(tcp::no_delay(true), no_delay_ec);
        }
        if (!step) acceptor.bind(endpoint, step);
        if (!step) acceptor.listen(128, step);
        if (!step) return acceptor;
        last = step;
    }
    return tarn::unexpected(last);
}

asio::awaitable<tarn::Result<tcp::acceptor, std::error_code>> bind_listener(const ServerAddress& address) {
    auto executor = co_await asio::this_coro::executor;
    std::vector<tcp::endpoint> endpoints;
    std::error_code ec;
    auto literal = asio::ip::make_address(address.host, ec);
    if (!ec) {
        endpoints.emplace_back(literal, address.port);
    } else {
        tcp::resolver resolver(executor);
        auto [resolve_ec, results] = co_await resolver.async_resolve(
            address.host, std::to_string(address.port), tcp::resolver::numeric_service,
            asio::experimental::as_tuple(asio::use_awaitable));
        if (resolve_ec) co_return tarn::unexpected(std::error_code(resolve_ec));
        for (const auto& entry : results) endpoints.push_back(entry.endpoint());
    }
    co_return bind_first_address(executor, endpoints);
}

// Asio takes a descriptor handed to assign() for one that may duplicate another, so it removes it
// from epoll by a call of its own before closing it; and, not knowing it is non-blocking, makes it
// so (one ioctl) before its first wait. A descriptor fresh from accept4 with SOCK_NONBLOCK is
// neither, and saying so spares every connection those two system calls. The socket's state is
// reached through a member pointer formed in a derived class, the one way to Asio's own.
struct AcceptedSocket : tcp::socket {
    static void mark_fresh(tcp::socket& socket) noexcept {
        auto& state = (socket.*&AcceptedSocket::impl_).get_implementation().state_;
        state = static_cast<asio::detail::socket_ops::state_type>(
            (state & ~asio::detail::socket_ops::possible_dup) | asio::detail::socket_ops::internal_non_blocking);
    }
};

asio::awaitable<void> accept_loop(tcp::acceptor& listener, SharedServerState state) {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer pause(executor);
    std::chrono::milliseconds backoff{0};
    std::optional<Clock::time_point> last_report;
    std::error_code protocol_ec;
    const auto protocol = listener.local_endpoint(protocol_ec).protocol();
    for (;;) {
        // Accepted sockets come out close-on-exec and non-blocking in the same call.
        std::error_code ec;
        const int fd = ::accept4(listener.native_handle(), nullptr, nullptr, kSocketFlags);
        if (fd < 0) {
            const int error_number = errno;
            if (error_number == EAGAIN || error_number == EWOULDBLOCK) {
                auto [wait_ec] = co_await listener.async_wait(tcp::acceptor::wait_read,
                                                              asio::experimental::as_tuple(asio::use_awaitable));
                if (wait_ec == asio::error::operation_aborted) co_return;
                continue;
            }
            // A connection reset before it was taken, or a signal: take the next one.
            if (error_number == EINTR || error_number == ECONNABORTED) continue;
            ec = std::error_code(error_number, asio::error::get_system_category());
        }
        tcp::socket socket(executor);
        if (!ec) {
            socket.assign(protocol, fd, ec);
            if (ec) ::close(fd);
            else AcceptedSocket::mark_fresh(socket);
        }
        if (ec == asio::error::operation_aborted) co_return;
        if (ec) {
            // Out of descriptors and the like: report at most once a second and back off
            // instead of spinning on an error that will not go away by itself.
            auto now = Clock::now();
            if (!last_report || now - *last_report >= std::chrono::seconds(1)) {
                TARN_ERROR(kTarget, "Failed to accept a connection: {}", describe_io_error(ec));
                last_report = now;
            }
            backoff = backoff.count() == 0 ? std::chrono::milliseconds(10)
                                           : std::min(backoff * 2, std::chrono::milliseconds(1000));
            pause.expires_after(backoff);
            co_await pause.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
            continue;
        }
        backoff = std::chrono::milliseconds(0);
        if (tarn::log::enabled(tarn::log::Level::Debug, kTarget)) {
            std::error_code peer_ec;
            auto peer = socket.remote_endpoint(peer_ec);
            TARN_DEBUG(kTarget, "Accepted connection from {}", peer_ec ? std::string("unknown") : format_endpoint(peer));
        }
        asio::co_spawn(executor, serve_connection(std::move(socket), state), asio::detached);
    }
}

asio::awaitable<void> listen_and_serve(ServerAddress address, SharedServerState state,
                                       CancellationTokenHandle* token) {
    auto executor = co_await asio::this_coro::executor;
    auto listener = co_await bind_listener(address);
    if (!listener) {
        TARN_ERROR(kTarget, "Failed to bind to {}: {}", address.display(), listener.error().message());
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(1);
    }
    auto shutdown = ShutdownSignal::install(executor, token);
    if (!shutdown) {
        TARN_ERROR(kTarget, "{}", shutdown.error());
        co_return;
    }
    TARN_INFO(kTarget, "Listening on: {}", address.display());

    co_await ((*shutdown)->wait() || accept_loop(*listener, state));

    TARN_INFO(kTarget, "Shutdown signal received, shutting down gracefully.");
    state.reset();
    std::error_code ec;
    listener->close(ec);
    shutdown->reset();
}

namespace {

enum class FrameOutcome : std::uint8_t { None, Taken, End, Waits };

// What processing a frame came to, logged as the connection task reports it.
FrameOutcome frame_outcome(const tarn::Result<void, ProcessError>& processed) {
    if (processed) return FrameOutcome::Taken;
    const auto& error = processed.error();
    if (error.kind == ProcessError::Kind::Disconnect) return FrameOutcome::End;
    if (error.kind == ProcessError::Kind::UnknownPacket)
        TARN_TRACE(kTarget, "Unknown packet received: version={} state={} packet_id={}", error.version, error.state,
                   error.packet_id);
    else
        TARN_DEBUG(kTarget, "Error processing packet: {}", error.message);
    return FrameOutcome::Taken;
}

// The part of a frame's processing that waits. A task of its own, which exists only while a
// frame waits, so the connection task's state that every idle connection keeps stays small.
asio::awaitable<FrameOutcome> finish_frame(ClientData& client, const SharedServerState& state, OutgoingQueue queue,
                                           net::Payload rest, std::chrono::milliseconds stall_timeout) {
    co_return frame_outcome(co_await drain(client, state, std::move(queue), std::move(rest), stall_timeout));
}

// Takes the next whole frame, if any, and processes it as far as it goes without waiting: the
// frame is read in place, and the writes of its answers are tried at once. Waits, with the
// rest of the work in `waits`, when something must be awaited.
FrameOutcome take_frame(ClientData& client, const SharedServerState& state, bool& joined, TurnBudget& budget,
                        std::chrono::milliseconds stall_timeout, asio::awaitable<FrameOutcome>& waits) {
    auto frame = client.packet_stream.try_take_frame_view();
    if (!frame) return FrameOutcome::None;
    if (!*frame) {
        budget.add_frame(0);
        auto text = net::fmt_packet_read_error(frame->error());
        if (!text) return FrameOutcome::End;
        TARN_DEBUG(kTarget, "Error processing packet: {}", *text);
        return FrameOutcome::Taken;
    }
    budget.add_frame((*frame)->size());
    // The frame's bytes are read here, before anything can wait.
    auto queue = take_packet(client, state, (*frame)->bytes(), joined);
    if (!queue) return frame_outcome(tarn::unexpected(std::move(queue).error()));
    net::Payload rest;
    if (auto done = drain_now(client, state, *queue, rest)) return frame_outcome(*done);
    waits = finish_frame(client, state, std::move(*queue), std::move(rest), stall_timeout);
    return FrameOutcome::Waits;
}

// What the connection task does next; the task itself only carries out the waits.
enum class Step : std::uint8_t { Yield, Frame, KeepAlive, Wait, End };

// Everything one connection keeps, and the decisions between two waits. The decisions are
// plain functions, so the task's own state, which every idle connection keeps, holds little
// more than this object.
class Connection {
public:
    Connection(tcp::socket socket, SharedServerState state, std::chrono::milliseconds login_timeout,
               std::chrono::milliseconds stall_timeout)
        : client(std::move(socket), std::chrono::seconds(state->keep_alive_interval_seconds),
                 LoginDeadline{Clock::now() + login_timeout, login_timeout}),
          state(std::move(state)),
          wake_(client.packet_stream.socket().get_executor(), client.packet_stream.socket()),
          last_progress_(Clock::now()),
          stall_timeout_(stall_timeout) {}

    // Decides the next step; receives what the socket has on the way.
    Step next_step();

    // The outcome of a Frame step; false when the connection ends.
    bool frame_done(FrameOutcome outcome) {
        if (outcome == FrameOutcome::None) {
            if (client.packet_stream.inflating()) budget.add_bytes(net::PacketStream::kInflateStep);
            else frames_exhausted_ = true;
        }
        return outcome != FrameOutcome::End;
    }
    void yielded() {
        budget.reset();
        yielded_ = true;
    }
    void waiting(bool waiting) { wake_.set_waiting(waiting); }
    void closed();
    std::chrono::milliseconds stall_timeout() const noexcept { return stall_timeout_; }

    ClientData client;
    SharedServerState state;
    TurnBudget budget;
    bool joined = false;

private:
    // Takes what the socket has: Again when bytes came (their arrival is the frame's progress)
    // or a failure was logged, Nothing when it had none, End when the connection is over.
    enum class Input : std::uint8_t { Again, Nothing, End };
    Input take_input();

    // Every idle connection keeps this object: the flags sit beside `joined`, and the legacy
    // deadline has no flag of its own, so that it stays small.
    // The first bytes are looked at before any frame is taken: they may be a legacy ping.
    bool first_bytes_checked_ = false;
    // The task has just let the others run: deadlines are looked at, frames taken, no wait.
    bool yielded_ = false;
    // No whole frame is left: only the deadlines and the wait remain in this round.
    bool frames_exhausted_ = false;
    DeadlineWaiter wake_;
    // The clock's epoch while the first bytes have not shown a possible legacy ping.
    Clock::time_point legacy_deadline_{};
    // When bytes last arrived: a partial frame that stops growing is not kept for ever.
    Clock::time_point last_progress_;
    const std::chrono::milliseconds stall_timeout_;
};

Step Connection::next_step() {
    for (;;) {
        const bool yielded = std::exchange(yielded_, false);
        if (!yielded && !std::exchange(frames_exhausted_, false)) {
            // A connection that keeps its socket full never has to wait for it: after a bounded
            // amount of work it lets the other connections and the shutdown wait have their turn.
            if (budget.spent()) return Step::Yield;
            if (!first_bytes_checked_) {
                auto head = client.packet_stream.buffered_bytes();
                if (!head.empty()) {
                    auto first = classify_first_bytes(head);
                    if (first == FirstBytes::Legacy) {
                        TARN_DEBUG(kTarget, "Legacy server list ping received; closing the connection");
                        return Step::End;
                    }
                    if (first == FirstBytes::Modern) {
                        // A frame after all (its length was FE 01): no legacy wait is left.
                        first_bytes_checked_ = true;
                        legacy_deadline_ = {};
                        continue;
                    }
                    if (legacy_deadline_ == Clock::time_point{}) legacy_deadline_ = Clock::now() + kLegacyPingWait;
                }
            } else if (client.packet_stream.buffered() > 0 || client.packet_stream.inflating()) {
                return Step::Frame;
            }
        }

        // Deadlines that have come: the first bytes, the login timeout, a stalled frame, then
        // the keep-alive tick. A frame stalls only once no whole frame is left before it: after
        // a yield, frames may still wait to be taken, behind writes to a slow reader.
        const auto now = Clock::now();
        const bool legacy_pending = legacy_deadline_ != Clock::time_point{};
        const auto login_deadline = pending_login_deadline(client);
        const auto login_at = login_deadline.value_or(Clock::time_point::max());
        const bool partial = client.packet_stream.buffered() > 0;
        const auto stall_deadline = last_progress_ + stall_timeout_;
        const bool legacy_due = legacy_pending && now >= legacy_deadline_;
        const bool login_due = now >= login_at;
        const bool stall_due = partial && !yielded && now >= stall_deadline;
        // These judge the client by what it sent, which may still sit in the socket, unread
        // while the connection was writing (a long join) or the thread was busy: it is taken
        // before the client is judged. A deadline stands once bytes were taken after it came,
        // so that a client that keeps sending does not put it off, and once the socket had
        // nothing more; one that stands is not put off by the take of another.
        bool socket_empty = false;
        const auto closes = [&](bool due, Clock::time_point deadline) {
            return due && (socket_empty || last_progress_ >= deadline);
        };
        if ((legacy_due || login_due || stall_due) && !closes(legacy_due, legacy_deadline_) &&
            !closes(login_due, login_at)) {
            const auto taken = take_input();
            if (taken == Input::End) return Step::End;
            if (taken == Input::Again) continue;
            socket_empty = true;
        }
        if (closes(legacy_due, legacy_deadline_)) {
            // FE 01 or FE alone and nothing more: what the clients before 1.6 send.
            TARN_DEBUG(kTarget, "Legacy server list ping received; closing the connection");
            client.packet_stream.abandon_if_unacknowledged();
            return Step::End;
        }
        if (closes(login_due, login_at)) {
            close_at_login_timeout(client);
            return Step::End;
        }
        if (stall_due) {
            TARN_DEBUG(kTarget, "Closing a connection whose frame made no progress within {} ms",
                       stall_timeout_.count());
            // No message goes with this close. A peer that stopped in the middle of a frame and
            // has not acknowledged all that was written to it is unlikely to take the rest, which
            // a graceful close would keep queued for minutes behind its zero window: it is reset.
            client.packet_stream.abandon_if_unacknowledged();
            return Step::End;
        }
        auto tick = client.keep_alive.deadline();
        if (tick && now >= *tick) {
            client.keep_alive.complete_tick(now);
            return Step::KeepAlive;
        }
        if (yielded) continue;  // frames may still be waiting

        // Take what the socket has; wait for it only when it has nothing. Waiting takes no
        // bytes, so a wait cut short by a deadline loses nothing of a half-received frame. A
        // connection that has just answered waits at once: the peer's next bytes are a round
        // trip away, and the wait reports bytes that are there already, so the receive that
        // would find nothing is left out.
        const bool answered = client.packet_stream.take_sent() && !partial;
        if (!answered) {
            const auto taken = take_input();
            if (taken == Input::End) return Step::End;
            if (taken == Input::Again) continue;
        }

        // Wait for input until the next deadline.
        std::optional<Clock::time_point> next = tick;
        auto sooner = [&next](Clock::time_point t) {
            if (!next || t < *next) next = t;
        };
        if (login_deadline) sooner(login_at);
        if (partial) sooner(stall_deadline);
        if (legacy_pending) sooner(legacy_deadline_);
        if (next) wake_.arm(*next);
        else wake_.disarm();
        return Step::Wait;
    }
}

Connection::Input Connection::take_input() {
    const auto before = client.packet_stream.buffered();
    auto received = client.packet_stream.receive();
    if (!received) {
        auto text = net::fmt_packet_read_error(received.error());
        if (!text) return Input::End;
        TARN_DEBUG(kTarget, "Error processing packet: {}", *text);
        return Input::Again;
    }
    if (*received == net::PacketStream::Receive::Empty) return Input::Nothing;
    last_progress_ = Clock::now();
    budget.add_bytes(client.packet_stream.buffered() - before);
    return Input::Again;
}

void Connection::closed() {
    TARN_DEBUG(kTarget, "Client disconnected");
    // The socket closes when the connection is dropped, which sends the end of the stream (or
    // resets the connection, when the stream was abandoned): only the keep-alive needs stopping.
    client.keep_alive.stop();
    if (joined) {
        state->online_players->fetch_sub(1, std::memory_order_relaxed);
        TARN_INFO(kTarget, "{} left the game", tarn::log::escape(player_name(client.client_state)));
    }
}

// The connection task. The connection itself is a separate object that the task points to:
// the task's own state is then a handful of pointers, and nothing of the accepted socket or the
// arguments stays behind in it, moved from.
asio::awaitable<void> run_connection(std::unique_ptr<Connection> owned) {
    Connection& connection = *owned;
    auto& stream = connection.client.packet_stream;
    for (bool open = true; open;) {
        switch (connection.next_step()) {
            case Step::Yield:
                co_await asio::post(stream.socket().get_executor(), asio::use_awaitable);
                connection.yielded();
                break;
            case Step::Frame: {
                asio::awaitable<FrameOutcome> waits;
                auto outcome = take_frame(connection.client, connection.state, connection.joined, connection.budget,
                                          connection.stall_timeout(), waits);
                if (outcome == FrameOutcome::Waits) outcome = co_await std::move(waits);
                open = connection.frame_done(outcome);
                break;
            }
            case Step::KeepAlive:
                open = co_await send_keep_alive(connection.client, connection.stall_timeout());
                break;
            case Step::Wait:
                // A deadline that comes cancels this wait; any failure shows on the next read.
                connection.waiting(true);
                co_await stream.socket().async_wait(tcp::socket::wait_read,
                                                    asio::experimental::as_tuple(asio::use_awaitable));
                connection.waiting(false);
                break;
            case Step::End:
                open = false;
                break;
        }
    }
    connection.closed();
}

}  // namespace

asio::awaitable<void> serve_connection(tcp::socket socket, SharedServerState state,
                                       std::chrono::milliseconds login_timeout,
                                       std::chrono::milliseconds stall_timeout) {
    return run_connection(std::make_unique<Connection>(std::move(socket), std::move(state), login_timeout, stall_timeout));
}

}  // namespace vellorin::server
