// Clients that stop reading, and when the server closes them.
//
//   stall_load PORT CONNS PROTOCOL READ_SECONDS [WAIT_SECONDS] [THREADS] [GONE_SECONDS]
//
// Joins CONNS clients over 127.0.0.1 as PROTOCOL (765 for 1.20.4, 769 for 1.21.4; the server must
// not compress): handshake, login start, login acknowledgement, the configuration's answers, then
// play, whose bytes are read and dropped. Once every client is in play (or has failed), they all
// read READ_SECONDS more, then stop reading at once. From then on, every 50 ms, the server's end of
// each connection is looked for in /proc/net/tcp (it is closed once it leaves the established
// state: the server shut it down), and the bytes waiting in each client's socket are counted (when
// they last grew, its kernel last took bytes: the last it acknowledged). Prints, for the
// connections closed within WAIT_SECONDS (default 90), the time from each client's last read to the
// close (minimum, median, 90th percentile, maximum, and how many closed within 31 and 33 s) and
// from the last bytes its kernel took. After its close each server end is followed, for at most
// GONE_SECONDS (default 10), until it has left /proc/net/tcp: the kernel has let go of what it held
// for the client (a graceful close behind a full send queue keeps it in FIN_WAIT1 for minutes); the
// time from the close to then is printed as well (median, maximum, and the ends still there, by
// state). Then one RESULT line. With STALL_LOAD_CSV=FILE, FILE gets a line per client: its port,
// then its last read, the last bytes its kernel took, the close and the end gone (empty when it was
// still there), in seconds from the stop.
#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>

#include <sys/ioctl.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "wire.hpp"

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using load::Bytes;
using load::append_frame;
using load::get_var_int;
using load::put_string;
using load::put_var_int;

namespace {

constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);

struct Ids {
    int cb_known_packs;  // -1: the version has none
    int cb_finish;
    int sb_known_packs;
    int sb_finish;
};

Ids ids_of(int protocol) {
    if (protocol >= 766) return {0x0E, 0x03, 0x07, 0x03};
    return {-1, 0x02, -1, 0x02};
}

const char* release_of(int protocol) { return protocol == 769 ? "1.21.4" : protocol == 765 ? "1.20.4" : "?"; }

struct Shared {
    std::uint16_t port = 0;
    int protocol = 0;
    std::atomic<int> settled{0};  // clients in play or failed
    std::atomic<int> failed{0};
    std::atomic<bool> stop{false};
};

struct Client {
    tcp::socket socket;
    std::uint16_t local_port = 0;
    Clock::time_point last_read{};
    // After the stop: when the bytes waiting in the client's socket last grew.
    Clock::time_point last_taken{};
    int waiting = -1;
    std::uint64_t bytes = 0;
    bool in_play = false;
    bool failed = false;
    explicit Client(asio::io_context& context) : socket(context) {}
};

asio::awaitable<bool> write_all(tcp::socket& socket, const Bytes& bytes) {
    auto [ec, n] = co_await asio::async_write(socket, asio::buffer(bytes), kNoThrow);
    co_return !ec;
}

// Login and configuration: frames are cut and the few that need an answer answered.
asio::awaitable<bool> join(Shared& shared, Client& c, Bytes& buffer, std::size_t& filled, int index) {
    const Ids ids = ids_of(shared.protocol);
    auto [connect_ec] = co_await c.socket.async_connect(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), shared.port), kNoThrow);
    if (connect_ec) co_return false;
    c.local_port = c.socket.local_endpoint().port();
    Bytes out, body{0x00};
    put_var_int(body, static_cast<std::uint32_t>(shared.protocol));
    put_string(body, "127.0.0.1");
    body.push_back(static_cast<std::uint8_t>(shared.port >> 8));
    body.push_back(static_cast<std::uint8_t>(shared.port));
    body.push_back(2);
    append_frame(out, body);
    body = {0x00};
    put_string(body, "stall" + std::to_string(index));
    body.insert(body.end(), 16, 0);  // the nil UUID: the server takes the offline one
    append_frame(out, body);
    if (!co_await write_all(c.socket, out)) co_return false;

    bool configuration = false;
    for (;;) {
        // Cut the frames received so far.
        const std::uint8_t* p = buffer.data();
        const std::uint8_t* end = buffer.data() + filled;
        for (;;) {
            const std::uint8_t* q = p;
            std::uint32_t length = 0;
            if (!get_var_int(q, end, length) || static_cast<std::size_t>(end - q) < length) break;
            const std::uint8_t* frame_end = q + length;
            std::uint32_t id = 0;
            if (!get_var_int(q, frame_end, id)) co_return false;
            p = frame_end;
            out.clear();
            if (!configuration) {
                if (id == 0x03) {
                    std::fprintf(stderr, "stall_load: the server compresses; run it with compression off\n");
                    co_return false;
                }
                if (id == 0x00) co_return false;  // login disconnect
                if (id == 0x02) {
                    append_frame(out, Bytes{0x03});  // login acknowledged
                    configuration = true;
                }
            } else if (static_cast<int>(id) == ids.cb_known_packs) {
                body.clear();
                put_var_int(body, static_cast<std::uint32_t>(ids.sb_known_packs));
                put_var_int(body, 1);
                put_string(body, "minecraft");
                put_string(body, "core");
                put_string(body, release_of(shared.protocol));
                append_frame(out, body);
            } else if (static_cast<int>(id) == ids.cb_finish) {
                append_frame(out, Bytes{static_cast<std::uint8_t>(ids.sb_finish)});
                if (!co_await write_all(c.socket, out)) co_return false;
                filled = 0;  // play bytes after the finish: dropped
                co_return true;
            }
            if (!out.empty() && !co_await write_all(c.socket, out)) co_return false;
        }
        const std::size_t left = static_cast<std::size_t>(end - p);
        std::memmove(buffer.data(), p, left);
        filled = left;
        if (filled == buffer.size()) buffer.resize(buffer.size() * 2);
        auto [ec, n] = co_await c.socket.async_read_some(asio::buffer(buffer.data() + filled, buffer.size() - filled),
                                                         kNoThrow);
        if (ec) co_return false;
        filled += n;
        c.bytes += n;
        c.last_read = Clock::now();
    }
}

asio::awaitable<void> run_client(Shared& shared, Client& c, int index) {
    Bytes buffer(64 * 1024);
    std::size_t filled = 0;
    if (!co_await join(shared, c, buffer, filled, index)) {
        c.failed = true;
        ++shared.failed;
        ++shared.settled;
        co_return;
    }
    c.in_play = true;
    ++shared.settled;
    while (!shared.stop.load(std::memory_order_relaxed)) {
        auto [ec, n] = co_await c.socket.async_read_some(asio::buffer(buffer), kNoThrow);
        if (ec == asio::error::operation_aborted) break;
        if (ec) {
            c.failed = true;
            ++shared.failed;
            co_return;
        }
        c.bytes += n;
        c.last_read = Clock::now();
    }
}

// The state of each of the server's ends of connections from 127.0.0.1, by the client's port.
std::map<std::uint16_t, int> server_ends(std::uint16_t server_port) {
    std::map<std::uint16_t, int> states;
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line);
    char local[64], remote[64];
    int state = 0;
    while (std::getline(in, line)) {
        if (std::sscanf(line.c_str(), "%*s %63s %63s %x", local, remote, &state) != 3) continue;
        const std::string l(local), r(remote);
        const auto lp = static_cast<std::uint16_t>(std::stoul(l.substr(l.find(':') + 1), nullptr, 16));
        if (lp != server_port) continue;
        const auto rp = static_cast<std::uint16_t>(std::stoul(r.substr(r.find(':') + 1), nullptr, 16));
        states[rp] = state;
    }
    return states;
}

const char* tcp_state_name(int state) {
    static const char* const kNames[] = {"?",         "ESTABLISHED", "SYN_SENT",   "SYN_RECV", "FIN_WAIT1", "FIN_WAIT2",
                                         "TIME_WAIT", "CLOSE",       "CLOSE_WAIT", "LAST_ACK", "LISTEN",    "CLOSING"};
    return state > 0 && state < static_cast<int>(std::size(kNames)) ? kNames[state] : "?";
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr,
                     "usage: stall_load PORT CONNS PROTOCOL READ_SECONDS [WAIT_SECONDS] [THREADS] [GONE_SECONDS]\n");
        return 2;
    }
    Shared shared;
    shared.port = static_cast<std::uint16_t>(std::stoi(argv[1]));
    const int conns = std::stoi(argv[2]);
    shared.protocol = std::stoi(argv[3]);
    const double read_seconds = std::stod(argv[4]);
    const double wait_seconds = argc > 5 ? std::stod(argv[5]) : 90;
    const int threads = argc > 6 ? std::stoi(argv[6]) : 4;
    const auto gone_wait = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(argc > 7 ? std::stod(argv[7]) : 10));
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }

    std::vector<std::unique_ptr<asio::io_context>> contexts;
    for (int t = 0; t < threads; ++t) contexts.push_back(std::make_unique<asio::io_context>(1));
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < conns; ++i) {
        auto& context = *contexts[static_cast<std::size_t>(i % threads)];
        clients.push_back(std::make_unique<Client>(context));
        asio::co_spawn(context, run_client(shared, *clients.back(), i), asio::detached);
    }
    const auto start = Clock::now();
    std::vector<std::thread> running;
    for (auto& context : contexts) running.emplace_back([&context] { context->run(); });

    while (shared.settled.load() < conns) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto all_in = Clock::now();
    std::printf("stall_load: %d clients as %d (%s): all in play or failed after %.2f s, %d failed\n", conns,
                shared.protocol, release_of(shared.protocol), seconds(all_in - start), shared.failed.load());
    std::this_thread::sleep_for(std::chrono::duration<double>(read_seconds));
    shared.stop = true;
    for (int i = 0; i < conns; ++i) {
        Client& c = *clients[static_cast<std::size_t>(i)];
        asio::post(*contexts[static_cast<std::size_t>(i % threads)], [&c] {
            std::error_code ignored;
            c.socket.cancel(ignored);
        });
    }
    for (auto& t : running) t.join();
    const auto stopped = Clock::now();
    {
        const auto wall = std::chrono::system_clock::now();
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(wall.time_since_epoch()).count();
        std::printf("stopped reading at %lld.%06lld (seconds since the epoch)\n", static_cast<long long>(us / 1000000),
                    static_cast<long long>(us % 1000000));
    }
    Clock::duration longest_look{};

    // When each server end leaves the established state, and when the client's kernel last took
    // bytes for it.
    std::vector<double> after_read(static_cast<std::size_t>(conns), -1);
    std::vector<double> after_taken(static_cast<std::size_t>(conns), -1);
    // From the close to the server's end gone from /proc/net/tcp, and the state of an end still there.
    std::vector<double> gone_after(static_cast<std::size_t>(conns), -1);
    std::vector<Clock::time_point> closed_at(static_cast<std::size_t>(conns));
    std::vector<int> last_state(static_cast<std::size_t>(conns), 0);
    for (auto& c : clients) c->last_taken = c->last_read;
    int open = 0;
    for (const auto& c : clients) open += c->in_play && !c->failed;
    const auto give_up = stopped + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wait_seconds));
    for (bool watching = open > 0; watching;) {
        watching = false;
        const auto look_start = Clock::now();
        const auto states = server_ends(shared.port);
        const auto now = Clock::now();
        for (int i = 0; i < conns; ++i) {
            Client& c = *clients[static_cast<std::size_t>(i)];
            const auto k = static_cast<std::size_t>(i);
            auto& t = after_read[k];
            if (!c.in_play || c.failed) continue;
            auto it = states.find(c.local_port);
            if (t < 0) {
                if (now >= give_up) continue;
                int waiting = 0;
                if (::ioctl(c.socket.native_handle(), FIONREAD, &waiting) == 0 && waiting != c.waiting) {
                    if (waiting > 0 || c.waiting >= 0) c.last_taken = now;
                    c.waiting = waiting;
                }
                if (it != states.end() && it->second == 1) {  // still established
                    watching = true;
                    continue;
                }
                t = seconds(now - c.last_read);
                after_taken[k] = seconds(now - c.last_taken);
                closed_at[k] = now;
                --open;
            }
            if (gone_after[k] >= 0) continue;
            if (it == states.end()) gone_after[k] = seconds(now - closed_at[k]);
            else if (now - closed_at[k] < gone_wait) watching = true;
            else last_state[k] = it->second;
        }
        longest_look = std::max(longest_look, Clock::now() - look_start);
        if (watching) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    std::vector<double> times, taken_times, gone_times;
    std::map<int, int> lingering;  // ends still there GONE_SECONDS after their close, by state
    std::uint64_t bytes = 0;
    Clock::time_point last{};
    for (int i = 0; i < conns; ++i) {
        const auto k = static_cast<std::size_t>(i);
        if (after_read[k] >= 0) {
            times.push_back(after_read[k]);
            taken_times.push_back(after_taken[k]);
            if (gone_after[k] >= 0) gone_times.push_back(gone_after[k]);
            else ++lingering[last_state[k]];
        }
        bytes += clients[static_cast<std::size_t>(i)]->bytes;
        last = std::max(last, clients[static_cast<std::size_t>(i)]->last_read);
    }
    if (const char* path = std::getenv("STALL_LOAD_CSV")) {
        // Per client, its port, then in seconds from the stop: the last read, the last bytes its kernel
        // took, the close, the end gone.
        if (FILE* csv = std::fopen(path, "w")) {
            std::fprintf(csv, "port,last_read,last_taken,closed,gone\n");
            for (int i = 0; i < conns; ++i) {
                const Client& c = *clients[static_cast<std::size_t>(i)];
                const double t = after_read[static_cast<std::size_t>(i)];
                if (t < 0) continue;
                const double read = seconds(c.last_read - stopped);
                std::fprintf(csv, "%u,%.3f,%.3f,%.3f,", static_cast<unsigned>(c.local_port), read,
                             seconds(c.last_taken - stopped), read + t);
                const double gone = gone_after[static_cast<std::size_t>(i)];
                if (gone >= 0) std::fprintf(csv, "%.3f", read + t + gone);
                std::fprintf(csv, "\n");
            }
            std::fclose(csv);
        }
    }
    std::sort(times.begin(), times.end());
    std::sort(taken_times.begin(), taken_times.end());
    std::sort(gone_times.begin(), gone_times.end());
    auto at = [](const std::vector<double>& v, double q) {
        return v.empty() ? -1.0 : v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
    };
    const auto within = [&](double s) { return std::count_if(times.begin(), times.end(), [s](double t) { return t <= s; }); };
    std::printf("read %.1f MB per client; last reads from %.2f to %.2f s after all were in play\n",
                static_cast<double>(bytes) / conns / 1e6, read_seconds, seconds(last - all_in));
    std::printf("closed %zu of %d (%d still open after %.0f s); looks every 50 ms, the longest took %.3f s\n",
                times.size(), conns, open, wait_seconds, seconds(longest_look));
    std::printf("from the last read to the close: min %.2f s, median %.2f s, p90 %.2f s, max %.2f s; %ld within 31 s, "
                "%ld within 33 s\n",
                at(times, 0), at(times, 0.5), at(times, 0.9), at(times, 1), within(31), within(33));
    std::printf("from the client's kernel's last bytes taken to the close: min %.2f s, median %.2f s, max %.2f s\n",
                at(taken_times, 0), at(taken_times, 0.5), at(taken_times, 1));
    std::string still;
    int still_count = 0;
    for (const auto& [state, n] : lingering) {
        still += (still.empty() ? "" : ", ") + std::to_string(n) + " in " + tcp_state_name(state);
        still_count += n;
    }
    std::printf("from the close to the server's end gone: median %.2f s, max %.2f s (looks every 50 ms); %d still there "
                "%.0f s after their close%s%s\n",
                at(gone_times, 0.5), at(gone_times, 1), still_count, std::chrono::duration<double>(gone_wait).count(),
                still.empty() ? "" : ": ", still.c_str());
    std::printf("RESULT conns=%d protocol=%d failed=%d closed=%zu open=%d min_s=%.2f median_s=%.2f p90_s=%.2f max_s=%.2f "
                "within31=%ld within33=%ld taken_median_s=%.2f taken_max_s=%.2f gone_median_s=%.2f gone_max_s=%.2f lingering=%d\n",
                conns, shared.protocol, shared.failed.load(), times.size(), open, at(times, 0), at(times, 0.5),
                at(times, 0.9), at(times, 1), within(31), within(33), at(taken_times, 0.5), at(taken_times, 1),
                at(gone_times, 0.5), at(gone_times, 1), still_count);
    for (auto& c : clients) {
        std::error_code ignored;
        c->socket.close(ignored);
    }
    return 0;
}
