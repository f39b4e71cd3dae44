#pragma once
// Helpers shared by the packet stream tests: zlib reference codec, byte vectors, loopback pairs.

#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "tarn_binutils/testing/bytes.hpp"

namespace net::testing {

using tarn::testing::Bytes;
using tarn::testing::concat;
using tarn::testing::var_int;

inline Bytes zlib_compress(const Bytes& in, int level = 6) {
    uLongf n = compressBound(static_cast<uLong>(in.size()));
    Bytes out(n);
    if (compress2(out.data(), &n, in.data(), static_cast<uLong>(in.size()), level) != Z_OK)
        throw std::runtime_error("compress2 failed");
    out.resize(n);
    return out;
}

inline Bytes zlib_inflate(const Bytes& in, std::size_t expected) {
    Bytes out(expected);
    uLongf n = static_cast<uLongf>(expected);
    if (uncompress(out.data(), &n, in.data(), static_cast<uLong>(in.size())) != Z_OK)
        throw std::runtime_error("uncompress failed");
    out.resize(n);
    return out;
}

inline Bytes random_bytes(std::size_t n, std::uint32_t seed = 7) {
    std::mt19937 rng(seed);
    Bytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

// Bytes that compress like a chunk: long runs with some variety.
inline Bytes chunk_like(std::size_t n, std::uint32_t seed = 3) {
    std::mt19937 rng(seed);
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = (rng() % 8 == 0) ? static_cast<std::uint8_t>(rng() % 16) : 0x11;
    return out;
}

// A connected TCP pair on 127.0.0.1.
struct Loopback {
    asio::io_context io;
    asio::ip::tcp::socket client{io};
    asio::ip::tcp::socket server{io};

    // `small_buffers`: the client's receive and the server's send buffer are kept small (set
    // before connecting, as TCP requires), so that large writes must wait for the reader.
    explicit Loopback(bool small_buffers = false) {
        asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
        client.open(asio::ip::tcp::v4());
        if (small_buffers) client.set_option(asio::socket_base::receive_buffer_size(16384));
        client.connect(acceptor.local_endpoint());
        server = acceptor.accept();
        if (small_buffers) server.set_option(asio::socket_base::send_buffer_size(16384));
        client.set_option(asio::ip::tcp::no_delay(true));
        server.set_option(asio::ip::tcp::no_delay(true));
    }

    // Runs the coroutines to completion (10 s at most); rethrows their exceptions.
    template <class... Awaitables>
    void run(Awaitables&&... tasks) {
        std::exception_ptr failure;
        auto done = [&](std::exception_ptr e) {
            if (e && !failure) failure = e;
        };
        (asio::co_spawn(io, std::forward<Awaitables>(tasks), done), ...);
        io.run_for(std::chrono::seconds(10));
        if (failure) std::rethrow_exception(failure);
        if (!io.stopped()) throw std::runtime_error("loopback test timed out");
    }
};

}  // namespace net::testing
