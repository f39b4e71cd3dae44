// Load generator for the server list exchange.
//
//   ping_load pings HOST PORT SECONDS CONCURRENCY [THREADS]
//       CONCURRENCY clients, each repeating connect, handshake, status request, status reply,
//       ping, pong, close, for SECONDS; prints completed exchanges per second.
//   ping_load idle HOST PORT COUNT HOLD_SECONDS
//       opens COUNT connections that each send a status handshake, then holds them open.
#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "wire.hpp"

using asio::ip::tcp;
using namespace std::chrono;

namespace {

std::vector<std::uint8_t> frame(const std::vector<std::uint8_t>& body) {
    std::vector<std::uint8_t> out;
    load::append_frame(out, body);
    return out;
}

// The body is id 0, a VarInt, the address string, the port as two big-endian bytes, and 1 as the
// next state.
std::vector<std::uint8_t> handshake(std::uint16_t port) {
    std::vector<std::uint8_t> body{0x00};
    load::put_var_int(body, 767);
    load::put_string(body, "127.0.0.1");
    body.push_back(static_cast<std::uint8_t>(port >> 8));
    body.push_back(static_cast<std::uint8_t>(port));
    body.push_back(1);
    return frame(body);
}

// The length is a VarInt read one byte at a time, seven bits per byte, and at most five bytes are
// read. Then exactly length bytes are read into body, which is resized and reused. The result is
// false on any read error.
asio::awaitable<bool> read_frame(tcp::socket& s, std::vector<std::uint8_t>& body) {
    std::uint32_t length = 0;
    for (int shift = 0; shift < 35; shift += 7) {
        std::uint8_t b;
        auto [ec, n] = co_await asio::async_read(s, asio::buffer(&b, 1), asio::experimental::as_tuple(asio::use_awaitable));
        if (ec) co_return false;
        length |= std::uint32_t(b & 0x7F) << shift;
        if (!(b & 0x80)) break;
    }
    body.resize(length);
    auto [ec, n] = co_await asio::async_read(s, asio::buffer(body), asio::experimental::as_tuple(asio::use_awaitable));
    co_return !ec;
}

// Every client coroutine on every thread counts into these, so they are atomic.
std::atomic<std::uint64_t> completed{0}, failed{0};

// Each client repeats whole exchanges on a new socket until end. The handshake and the status
// request go out in one write. The reply must have id 0, and the pong to the nine-byte ping must
// also be nine bytes. On any failure the loop counts it and starts again without a delay, and
// leaving the loop body closes the socket.
asio::awaitable<void> pinger(tcp::endpoint endpoint, steady_clock::time_point end) {
    auto ex = co_await asio::this_coro::executor;
    auto hello = handshake(endpoint.port());
    auto status = frame({0x00});
    hello.insert(hello.end(), status.begin(), status.end());
    auto ping = frame({0x01, 0, 0, 0, 0, 0, 0, 0, 7});
    std::vector<std::uint8_t> body;
    while (steady_clock::now() < end) {
        tcp::socket s(ex);
        auto [cec] = co_await s.async_connect(endpoint, asio::experimental::as_tuple(asio::use_awaitable));
        if (cec) { ++failed; continue; }
        s.set_option(tcp::no_delay(true));
        auto [w1, n1] = co_await asio::async_write(s, asio::buffer(hello), asio::experimental::as_tuple(asio::use_awaitable));
        if (w1 || !co_await read_frame(s, body) || body.empty() || body[0] != 0x00) { ++failed; continue; }
        auto [w2, n2] = co_await asio::async_write(s, asio::buffer(ping), asio::experimental::as_tuple(asio::use_awaitable));
        if (w2 || !co_await read_frame(s, body) || body.size() != 9) { ++failed; continue; }
        ++completed;
        std::error_code ec;
        s.close(ec);
    }
}

std::atomic<std::uint64_t> opened{0};

// The connected socket is moved into keep so it stays open after the coroutine returns. keep is
// only touched from the single-threaded context in main.
asio::awaitable<void> idler(tcp::endpoint endpoint, std::vector<tcp::socket>& keep) {
    auto ex = co_await asio::this_coro::executor;
    tcp::socket s(ex);
    auto [cec] = co_await s.async_connect(endpoint, asio::experimental::as_tuple(asio::use_awaitable));
    if (cec) { ++failed; co_return; }
    auto hello = handshake(endpoint.port());
    auto [w, n] = co_await asio::async_write(s, asio::buffer(hello), asio::experimental::as_tuple(asio::use_awaitable));
    if (w) { ++failed; co_return; }
    ++opened;
    keep.push_back(std::move(s));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s pings HOST PORT SECONDS CONCURRENCY [THREADS] | idle HOST PORT COUNT HOLD\n", argv[0]);
        return 2;
    }
    std::string mode = argv[1];
    // The address and port are parsed the same way in both modes; std::stoi throws on text that is
    // not a number.
    tcp::endpoint endpoint(asio::ip::make_address(argv[2]), static_cast<std::uint16_t>(std::stoi(argv[3])));
    if (mode == "pings") {
        int seconds_ = std::stoi(argv[4]), concurrency = std::stoi(argv[5]);
        int threads = argc > 6 ? std::stoi(argv[6]) : 4;
        std::vector<std::unique_ptr<asio::io_context>> contexts;
        auto end = steady_clock::now() + seconds(seconds_);
        // Each context is told it runs on one thread, and clients are spread over the contexts
        // round-robin by i % threads.
        for (int t = 0; t < threads; ++t) contexts.push_back(std::make_unique<asio::io_context>(1));
        for (int i = 0; i < concurrency; ++i)
            asio::co_spawn(*contexts[i % threads], pinger(endpoint, end), asio::detached);
        auto start = steady_clock::now();
        std::vector<std::thread> pool;
        for (auto& c : contexts) pool.emplace_back([&c] { c->run(); });
        for (auto& t : pool) t.join();
        // Elapsed time runs from the start of the threads until all have joined, and the rate is
        // exchanges divided by it.
        double elapsed = duration<double>(steady_clock::now() - start).count();
        std::printf("exchanges=%llu failed=%llu seconds=%.2f per_second=%.0f\n",
                    (unsigned long long)completed.load(), (unsigned long long)failed.load(), elapsed,
                    completed.load() / elapsed);
        return 0;
    }
    // Any mode other than "pings" is treated as idle.
    int count = std::stoi(argv[4]), hold = std::stoi(argv[5]);
    asio::io_context context(1);
    std::vector<tcp::socket> keep;
    keep.reserve(count);
    for (int i = 0; i < count; ++i) asio::co_spawn(context, idler(endpoint, keep), asio::detached);
    // run returns once every idler has connected and written, because the held sockets have no
    // pending operations.
    context.run();
    std::printf("opened=%llu failed=%llu\n", (unsigned long long)opened.load(), (unsigned long long)failed.load());
    std::fflush(stdout);
    // The sockets in keep stay open for the hold time and close when main returns.
    std::this_thread::sleep_for(seconds(hold));
    return 0;
}
