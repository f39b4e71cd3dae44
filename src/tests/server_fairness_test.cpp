// One connection that floods the server must not hold the others: status pings, keep-alives and
// the shutdown go on while other clients keep their sockets full.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "server/network.hpp"
#include "tarn_binutils/testing/bytes.hpp"

using namespace vellorin;
using namespace std::chrono_literals;
using tarn::testing::Bytes;
using tarn::testing::concat;
using tarn::testing::var_int;
using Clock = std::chrono::steady_clock;

namespace {

Bytes frame(const Bytes& body) { return concat({var_int(static_cast<std::uint32_t>(body.size())), body}); }

// A compressed-framing frame whose body stays uncompressed (data length 0).
Bytes small_compressed_frame(const Bytes& body) { return frame(concat({Bytes{0x00}, body})); }

Bytes handshake(std::uint32_t protocol, std::uint8_t intent) {
    return frame(concat({Bytes{0x00}, var_int(protocol), Bytes{9}, tarn::testing::bytes_of("localhost"),
                         Bytes{0x63, 0xDD, intent}}));
}

Bytes login_start(std::string_view name) {
    Bytes body = concat({Bytes{0x00, static_cast<std::uint8_t>(name.size())}, tarn::testing::bytes_of(name)});
    body.insert(body.end(), 16, 0x11);
    return frame(body);
}

std::uint16_t free_port() {
    asio::io_context context;
    asio::ip::tcp::acceptor probe(context, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return probe.local_endpoint().port();
}

// A blocking-free client over a raw socket: every send and read gives up at its deadline.
class Peer {
public:
    explicit Peer(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~Peer() { ::close(fd_); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool connected() const { return connected_; }

    // Sends what the socket takes before the deadline; true when all of it went out.
    bool send(const Bytes& bytes, Clock::time_point deadline) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            if (!wait(POLLOUT, deadline)) return false;
            auto n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Sends all of `bytes` unless told to stop first; false when the peer is gone.
    bool send_unless_stopped(const Bytes& bytes, const std::atomic<bool>& stop) {
        std::size_t done = 0;
        while (done < bytes.size() && !stop) {
            if (!wait(POLLOUT, Clock::now() + 50ms)) continue;
            auto n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    // The next frame's body (after the data length when `compressed`; nothing for a frame
    // that is really compressed), or nothing at the deadline or on close.
    std::optional<Bytes> read_frame(bool compressed, Clock::time_point deadline) {
        std::uint32_t length = 0;
        for (int shift = 0;; shift += 7) {
            auto b = read_exact(1, deadline);
            if (!b || shift > 28) return std::nullopt;
            length |= std::uint32_t((*b)[0] & 0x7F) << shift;
            if (!((*b)[0] & 0x80)) break;
        }
        auto body = read_exact(length, deadline);
        if (!body || !compressed) return body;
        if (body->empty() || (*body)[0] != 0x00) return Bytes{};  // compressed: not looked into
        return Bytes(body->begin() + 1, body->end());
    }

private:
    // Ready before the deadline; what is there already counts even when the deadline has passed
    // (this thread may have been kept from running until after it).
    bool wait(short events, Clock::time_point deadline) {
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd p{fd_, events, 0};
            int r = ::poll(&p, 1, static_cast<int>(std::max<decltype(left)>(left, 0)));
            if (r > 0) return true;
            if (left <= 0 || (r < 0 && errno != EINTR)) return false;
        }
    }

    std::optional<Bytes> read_exact(std::size_t n, Clock::time_point deadline) {
        Bytes out(n);
        std::size_t done = 0;
        while (done < n) {
            if (!wait(POLLIN, deadline)) return std::nullopt;
            auto got = ::recv(fd_, out.data() + done, n - done, MSG_DONTWAIT);
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (got <= 0) return std::nullopt;
            done += static_cast<std::size_t>(got);
        }
        return out;
    }

    int fd_;
    bool connected_ = false;
};

// The server's run (listener, accept loop, shutdown wait) on its own thread.
struct Server {
    asio::io_context context{1};
    CancellationTokenHandle token;
    std::uint16_t port = free_port();
    std::atomic<bool> done{false};
    std::atomic<Clock::rep> done_at{0};
    std::thread thread;

    explicit Server(server_state::SharedServerState state) {
        asio::co_spawn(context, server::listen_and_serve({"127.0.0.1", port}, std::move(state), &token),
                       [this](std::exception_ptr) {
                           done_at = Clock::now().time_since_epoch().count();
                           done = true;
                       });
        thread = std::thread([this] { context.run(); });
        for (int i = 0; i < 500 && !Peer(port).connected(); ++i) std::this_thread::sleep_for(10ms);
    }
    ~Server() {
        token.token->cancel();
        context.stop();
        thread.join();
    }
};

// Status request and ping on a fresh connection; the longer of the two exchanges. The deadline
// only ends the wait for a server that does not answer: on a loaded machine an exchange may
// take seconds.
std::optional<Clock::duration> status_ping(std::uint16_t port) {
    Peer peer(port);
    auto deadline = Clock::now() + 30s;
    auto start = Clock::now();
    if (!peer.send(concat({handshake(767, 1), frame({0x00})}), deadline)) return std::nullopt;
    auto status = peer.read_frame(false, deadline);
    if (!status || status->empty() || (*status)[0] != 0x00) return std::nullopt;
    auto status_time = Clock::now() - start;
    start = Clock::now();
    Bytes ping{0x01, 0, 0, 0, 0, 0, 0, 0, 7};
    if (!peer.send(frame(ping), deadline)) return std::nullopt;
    if (peer.read_frame(false, deadline) != ping) return std::nullopt;
    return std::max(status_time, Clock::now() - start);
}

// Sends `chunk` over and over until told to stop.
void flood(Peer& peer, const Bytes& chunk, const std::atomic<bool>& stop) {
    while (!stop && peer.send_unless_stopped(chunk, stop)) {
    }
}

constexpr std::size_t kBombSize = 8 * 1024 * 1024;

// An unknown packet id (0x7F) and zeros up to 8 MiB, deflated to about 8 KB.
Bytes deflated_bomb() {
    Bytes plain(kBombSize, 0);
    plain[0] = 0x7F;
    uLongf size = compressBound(static_cast<uLong>(plain.size()));
    Bytes packed(size);
    compress2(packed.data(), &size, plain.data(), static_cast<uLong>(plain.size()), 9);
    packed.resize(size);
    return packed;
}

// Status exchanges, each measured beside a control taken just before it: the time this thread
// takes to inflate the bomb by itself. A slow build or a loaded machine stretches both alike,
// while a server thread held by one connection stretches only the exchanges. On a quiet machine
// an exchange takes a few milliseconds and the control 10 to 40 ms.
class Exchanges {
public:
    explicit Exchanges(const Bytes& packed) : packed_(packed), inflated_(kBombSize) {}

    // One control and one exchange; false when no reply came.
    bool measure(std::uint16_t port) {
        uLongf size = static_cast<uLongf>(inflated_.size());
        const auto start = Clock::now();
        EXPECT_EQ(uncompress(inflated_.data(), &size, packed_.data(), static_cast<uLong>(packed_.size())), Z_OK);
        const auto control = Clock::now() - start;
        auto took = status_ping(port);
        if (!took) return false;
        controls_.push_back(control);
        took_.push_back(*took);
        ratios_.push_back(std::chrono::duration<double>(*took) / std::chrono::duration<double>(control));
        return true;
    }

    std::size_t size() const { return took_.size(); }
    // The middle of the exchanges, each counted in its own control.
    double median_ratio() const { return middle(ratios_); }
    Clock::duration median() const { return middle(took_); }
    Clock::duration control() const { return middle(controls_); }
    Clock::duration slowest() const { return *std::max_element(took_.begin(), took_.end()); }

private:
    template <class T>
    static T middle(std::vector<T> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }

    const Bytes& packed_;
    Bytes inflated_;
    std::vector<Clock::duration> took_, controls_;
    std::vector<double> ratios_;
};

int microseconds(Clock::duration d) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
}

struct Flood {
    const char* name;
    int plain_clients;
    int compressed_clients;
};

}  // namespace

// A flooding connection that kept the thread for as long as it sends, or that inflated frame after
// frame in one turn without counting what it inflates, would hold the others for seconds: tens to
// hundreds of controls, or no reply at all. Served in turns, an exchange takes a few controls in
// the median even on a loaded machine, and the slowest exchange, a keep-alive's delay and the
// shutdown about a dozen at most.
TEST(Fairness, FloodingClientsDoNotHoldPingsKeepAlivesOrTheShutdown) {
    const Bytes packed = deflated_bomb();
    for (const auto& c : {Flood{"plain frames", 1, 0}, Flood{"inflating frames", 0, 4}}) {
        auto state = std::make_shared<server_state::ServerState>();
        state->keep_alive_interval_seconds = 1;
        state->compression = net::CompressionSettings{256, -1};
        Server server(state);

        // A client in the configuration state, with its keep-alive running.
        Peer joined(server.port);
        auto deadline = Clock::now() + 5s;
        ASSERT_TRUE(joined.send(concat({handshake(767, 2), login_start("Steve")}), deadline));
        ASSERT_EQ(joined.read_frame(false, deadline).value_or(Bytes{}), (Bytes{0x03, 0x80, 0x02}));  // compression
        auto success = joined.read_frame(true, deadline);
        ASSERT_TRUE(success && !success->empty() && (*success)[0] == 0x02);
        ASSERT_TRUE(joined.send(small_compressed_frame({0x03}), deadline));  // login acknowledged

        // What the flooders send outlives them: it is declared before what stops and joins them.
        const Bytes plain_chunk = [] {
            Bytes chunk;
            for (int i = 0; i < 32 * 1024; ++i) chunk.insert(chunk.end(), {0x01, 0x7F});
            return chunk;
        }();
        // An unknown packet announcing 8 MiB that deflates to about 8 KB.
        const Bytes bomb = frame(concat({var_int(static_cast<std::uint32_t>(kBombSize)), packed}));
        std::atomic<bool> stop{false};
        std::vector<std::unique_ptr<Peer>> flooders;
        std::vector<std::thread> threads;
        struct StopFlooders {
            std::atomic<bool>& stop;
            std::vector<std::thread>& threads;
            ~StopFlooders() {
                stop = true;
                for (auto& t : threads)
                    if (t.joinable()) t.join();
            }
        } stop_flooders{stop, threads};
        for (int i = 0; i < c.plain_clients + c.compressed_clients; ++i) {
            auto peer = std::make_unique<Peer>(server.port);
            if (i >= c.plain_clients) {
                auto d = Clock::now() + 5s;
                ASSERT_TRUE(peer->send(concat({handshake(767, 2), login_start("Flood" + std::to_string(i))}), d));
                ASSERT_TRUE(peer->read_frame(false, d));  // compression on from here
                ASSERT_TRUE(peer->read_frame(true, d));   // login success
            }
            flooders.push_back(std::move(peer));
        }
        for (int i = 0; i < static_cast<int>(flooders.size()); ++i)
            threads.emplace_back(flood, std::ref(*flooders[i]), std::cref(i < c.plain_clients ? plain_chunk : bomb),
                                 std::cref(stop));

        // Keep-alives every second and pings all along: for 3 s, and at least ten of them.
        std::vector<Clock::time_point> keep_alives;
        std::atomic<bool> pinged{false};
        std::jthread reader([&] {
            while (!pinged) {
                auto body = joined.read_frame(true, Clock::now() + 5s);
                if (!body) break;
                if (body->size() == 9 && (*body)[0] == 0x04) keep_alives.push_back(Clock::now());
            }
        });
        Exchanges pings(packed);
        bool answered = true;
        for (const auto began = Clock::now(); answered && (Clock::now() < began + 3s || pings.size() < 10);) {
            answered = pings.measure(server.port);
            std::this_thread::sleep_for(50ms);
        }
        pinged = true;
        reader.join();

        auto cancelled = Clock::now();
        server.token.token->cancel();
        for (int i = 0; i < 3000 && !server.done; ++i) std::this_thread::sleep_for(10ms);

        EXPECT_TRUE(answered) << c.name << ": no status reply within 30 s";
        ASSERT_GE(pings.size(), 10u) << c.name;
        const auto control = pings.control();
        const std::string key = std::string(c.name) == "plain frames" ? "plain" : "inflating";
        RecordProperty("median_" + key + "_us", microseconds(pings.median()));
        RecordProperty("control_" + key + "_us", microseconds(control));
        EXPECT_LT(pings.median_ratio(), 16.0) << c.name << " over " << pings.size() << " pings";
        EXPECT_LT(pings.slowest(), 30 * control) << c.name << " over " << pings.size() << " pings";
        ASSERT_GE(keep_alives.size(), 3u) << c.name;
        for (std::size_t i = 1; i < keep_alives.size(); ++i)
            EXPECT_LT(keep_alives[i] - keep_alives[i - 1], 1s + 30 * control) << c.name << " keep-alive " << i;
        ASSERT_TRUE(server.done) << c.name;
        EXPECT_LT(Clock::time_point(Clock::duration(server.done_at.load())) - cancelled, 30 * control) << c.name;
    }
}

namespace {

// A 1.20.1 login start: the join follows the login at once, compressed from the login's end on.
Bytes login_start_763(std::string_view name) {
    Bytes body = concat({Bytes{0x00, static_cast<std::uint8_t>(name.size())}, tarn::testing::bytes_of(name), Bytes{0x01}});
    body.insert(body.end(), 16, 0x11);
    return frame(body);
}

struct Joins {
    const char* name;
    int reading;
    int not_reading;
};

}  // namespace

// Joins with much to send (4225 compressed columns each at view distance 32) share the thread with
// everyone else: a status reply waits for a turn of each, never for a whole join; clients that
// never read hold nothing up either. The four joins keep nothing to share, so that each
// compresses every column itself, as joins do once the shared frames' budget is spent. Replies
// are counted in controls, as above.
TEST(Fairness, JoinsAtViewDistance32DoNotHoldStatusReplies) {
    const Bytes packed = deflated_bomb();
    for (const auto& c : {Joins{"four reading joins", 4, 0}, Joins{"twenty clients that never read", 1, 20}}) {
        auto state = std::make_shared<server_state::ServerState>();
        state->compression = net::CompressionSettings{256, 6};
        state->view_distance = 32;
        if (c.not_reading == 0) state->shared_frames = std::make_shared<server_state::SharedFrames>(0);
        Server server(state);

        std::vector<std::unique_ptr<Peer>> silent;
        for (int i = 0; i < c.not_reading; ++i) {
            silent.push_back(std::make_unique<Peer>(server.port));
            ASSERT_TRUE(silent.back()->send(concat({handshake(763, 2), login_start_763("Idle" + std::to_string(i))}),
                                            Clock::now() + 5s));
        }
        // Each reading join counts its frames until, past the columns, none has come for a second.
        std::atomic<int> joining{c.reading};
        std::vector<int> frames(static_cast<std::size_t>(c.reading), 0);
        std::vector<std::jthread> readers;
        for (int i = 0; i < c.reading; ++i) {
            readers.emplace_back([&, i] {
                Peer peer(server.port);
                auto& n = frames[static_cast<std::size_t>(i)];
                if (peer.send(concat({handshake(763, 2), login_start_763("Join" + std::to_string(i))}), Clock::now() + 30s)) {
                    while (peer.read_frame(n > 0, Clock::now() + (n > 4225 ? 1s : 30s))) ++n;
                }
                --joining;
            });
        }
        Exchanges replies(packed);
        bool answered = true;
        while (answered && joining > 0) {
            answered = replies.measure(server.port);
            std::this_thread::sleep_for(20ms);
        }
        readers.clear();
        EXPECT_TRUE(answered) << c.name << ": no status reply within 30 s";
        for (int n : frames) EXPECT_GT(n, 4225) << c.name;  // every column, and the rest of the join
        ASSERT_GE(replies.size(), 3u) << c.name;
        const std::string key = c.reading == 4 ? "joins" : "silent";
        RecordProperty("median_" + key + "_us", microseconds(replies.median()));
        RecordProperty("control_" + key + "_us", microseconds(replies.control()));
        EXPECT_LT(replies.median_ratio(), 16.0) << c.name << " over " << replies.size() << " replies";
    }
}
