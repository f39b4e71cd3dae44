// Heap allocations of the server-list exchange (handshake, status request and reply, ping and
// pong), counted by the replaced global operator new of this program (tarn_binutils/testing/counted_new.hpp).
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <array>
#include <cstring>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/write.hpp>

#include "server/network.hpp"
#include "tarn_binutils/testing/bytes.hpp"
#include "tarn_binutils/testing/counted_new.hpp"

namespace {

using namespace vellorin;
// Counted only while the server runs (the client's own work in the tests is not).
using tarn::testing::allocations;
using tarn::testing::counting;
using asio::ip::tcp;
using tarn::testing::Bytes;
using tarn::testing::concat;
using tarn::testing::var_int;

Bytes frame(const Bytes& body) { return concat({var_int(static_cast<std::uint32_t>(body.size())), body}); }

// Handshake of 1.21.4 asking for the status, with a host name too long to be kept inline by a
// string.
const Bytes kHandshake = [] {
    const std::string host = "play.example-server.net";
    Bytes body = concat({{0x00}, var_int(769), var_int(static_cast<std::uint32_t>(host.size()))});
    body.insert(body.end(), host.begin(), host.end());
    body.insert(body.end(), {0x63, 0xDD, 0x01});
    return frame(body);
}();
const Bytes kStatusRequest = frame({0x00});
const Bytes kPing = frame({0x01, 0, 0, 0, 0, 0, 0, 0, 42});

Bytes repeated(const Bytes& bytes, int times) {
    Bytes out;
    for (int i = 0; i < times; ++i) out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

// The server's runtime, run by the test's own thread, and one client socket per connection.
// Everything the client sends is in the socket before the server runs, so the server's path
// through the exchange does not depend on timing.
struct Server {
    asio::io_context context{1};
    tcp::acceptor acceptor{context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
    std::shared_ptr<server_state::ServerState> state = [] {
        auto s = std::make_shared<server_state::ServerState>();
        s->message_of_the_day.text = "A server of the allocation test";
        return s;
    }();

    // Connects a client and starts its connection task (not counted: the connection's own objects).
    tcp::socket connect() {
        tcp::socket client(context);
        client.connect(acceptor.local_endpoint());
        asio::co_spawn(context, server::serve_connection(acceptor.accept(), state), asio::detached);
        return client;
    }

    // Runs the server until the client has `frames` whole frames more, counting the server's
    // allocations meanwhile.
    std::size_t run_until(tcp::socket& client, std::size_t frames) {
        std::size_t counted = 0, got = 0;
        std::array<std::uint8_t, 64 * 1024> buffer;
        std::size_t held = 0;
        for (int round = 0; got < frames && round < 100000; ++round) {
            counted += poll_counted();
            const auto n = ::recv(client.native_handle(), buffer.data() + held, buffer.size() - held, MSG_DONTWAIT);
            if (n <= 0) continue;
            held += static_cast<std::size_t>(n);
            // Whole frames of the short replies (one-byte lengths up to 127, two bytes above).
            std::size_t at = 0;
            for (;;) {
                if (at >= held) break;
                std::size_t length = buffer[at] & 0x7F, prefix = 1;
                if (buffer[at] & 0x80) {
                    if (at + 1 >= held) break;
                    length |= std::size_t(buffer[at + 1] & 0x7F) << 7;
                    prefix = 2;
                }
                if (at + prefix + length > held) break;
                at += prefix + length;
                ++got;
            }
            std::memmove(buffer.data(), buffer.data() + at, held - at);
            held -= at;
        }
        EXPECT_EQ(got, frames);
        return counted;
    }

    // Runs the server until it has no work left (every connection ended), counting.
    std::size_t run_to_end() {
        std::size_t counted = 0;
        for (int round = 0; !context.stopped() && round < 100000; ++round) counted += poll_counted();
        EXPECT_TRUE(context.stopped());
        return counted;
    }

    // Runs the server until it has nothing to do but wait, counting.
    std::size_t run_until_waiting() {
        std::size_t counted = 0;
        for (int idle = 0; idle < 3; ++idle) {
            const auto before = allocations.load();
            counting = true;
            const auto ran = context.poll();
            counting = false;
            counted += allocations.load() - before;
            if (ran != 0) idle = 0;
        }
        return counted;
    }

    std::size_t poll_counted() {
        const auto before = allocations.load();
        counting = true;
        context.poll();
        counting = false;
        return allocations.load() - before;
    }
};

void send(tcp::socket& client, const Bytes& bytes) { asio::write(client, asio::buffer(bytes)); }

}  // namespace

// A connection that has answered waits for the peer's next bytes without first trying to read
// them, so both connections below wait once: one for the end of the stream that follows its
// pong, the other for the end of the stream that follows its silence.
TEST(StatusAllocations, AWholeExchangeCostsNoMoreThanAConnectionThatSendsNothing) {
    Server server;
    // The first reply of a version builds what later ones share.
    {
        auto client = server.connect();
        send(client, concat({kHandshake, kStatusRequest, kPing}));
        client.shutdown(tcp::socket::shutdown_send);
        server.run_until(client, 2);
        server.run_to_end();
    }
    for (int round = 0; round < 3; ++round) {
        auto silent = server.connect();
        server.context.restart();
        auto nothing = server.run_until_waiting();
        silent.shutdown(tcp::socket::shutdown_send);
        nothing += server.run_to_end();

        auto client = server.connect();
        send(client, concat({kHandshake, kStatusRequest, kPing}));
        client.shutdown(tcp::socket::shutdown_send);
        server.context.restart();
        const auto exchange = server.run_until(client, 2) + server.run_to_end();
        EXPECT_EQ(exchange, nothing) << "round " << round;
    }
}

TEST(StatusAllocations, MoreExchangesOnAConnectionCostNothingMore) {
    Server server;
    auto client = server.connect();
    send(client, concat({kHandshake, kStatusRequest, kPing}));
    server.run_until(client, 2);

    // Each run ends with the task waiting for more input again. Fewer than 64 frames in all, so
    // the task never has to let others run in between.
    send(client, concat({kStatusRequest, kPing}));
    const auto one = server.run_until(client, 2);
    send(client, repeated(concat({kStatusRequest, kPing}), 20));
    const auto twenty = server.run_until(client, 40);
    EXPECT_EQ(twenty, one);
    // What one wake-up costs, whatever it processes.
    EXPECT_LE(one, 2u);
}
