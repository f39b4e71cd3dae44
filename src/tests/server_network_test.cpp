// The connection task and the dispatcher over real loopback sockets.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/ioctl.h>
#include <poll.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <span>
#include <thread>

#include <zlib.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "handlers/configuration.hpp"
#include "handlers/login/login_acknowledged.hpp"
#include "handlers/login/login_start.hpp"
#include "minecraft_packets/encode.hpp"
#include "minecraft_packets/packet_ids.hpp"
#include "nbt/tag.hpp"
#include "server/frame_writer.hpp"
#include "server/network.hpp"
#include "tarn_structures/world.hpp"
#include "tarn_binutils/testing/bytes.hpp"
#include "tarn_binutils/testing/capture_log.hpp"

using namespace vellorin;
using asio::ip::tcp;
using minecraft_packets::ConnectionState;
using minecraft_packets::ProtocolVersion;
using server::ProcessError;

namespace {

using tarn::testing::Bytes;
using tarn::testing::concat;
using tarn::testing::var_int;

Bytes frame(Bytes body) {
    Bytes out = var_int(static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// A handshake of `protocol` with `intent`, address "localhost", port 25565.
Bytes handshake(std::uint32_t protocol, std::uint8_t intent) {
    Bytes body{0x00};
    auto p = var_int(protocol);
    body.insert(body.end(), p.begin(), p.end());
    body.push_back(9);
    for (char c : std::string("localhost")) body.push_back(static_cast<std::uint8_t>(c));
    body.insert(body.end(), {0x63, 0xDD, intent});
    return frame(body);
}

// A server task on its own thread and a blocking client socket connected to it.
struct Loopback {
    asio::io_context server_context{1};
    asio::io_context client_context;
    tcp::socket client{client_context};
    std::shared_ptr<server_state::ServerState> state = std::make_shared<server_state::ServerState>();
    std::thread thread;
    // The server socket's send buffer, when not 0 (the accepted socket takes the listener's).
    int server_send_buffer = 0;

    // With `server_fd`, a second descriptor of the server's socket goes there (the caller closes it).
    void start(std::chrono::milliseconds login_timeout = std::chrono::seconds(30),
               std::chrono::milliseconds stall_timeout = std::chrono::seconds(30), int* server_fd = nullptr) {
        tcp::acceptor acceptor(server_context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        if (server_send_buffer > 0) acceptor.set_option(asio::socket_base::send_buffer_size(server_send_buffer));
        client.connect(acceptor.local_endpoint());
        tcp::socket accepted = acceptor.accept();
        if (server_fd) *server_fd = ::dup(accepted.native_handle());
        asio::co_spawn(server_context,
                       server::serve_connection(std::move(accepted), state, login_timeout, stall_timeout),
                       asio::detached);
        thread = std::thread([this] { server_context.run(); });
    }
    ~Loopback() {
        std::error_code ec;
        client.close(ec);
        if (thread.joinable()) thread.join();
    }

    void send(const Bytes& bytes) { asio::write(client, asio::buffer(bytes)); }

    // The next frame's body; empty once the server has closed.
    Bytes read_frame() {
        std::uint32_t length = 0;
        for (int shift = 0; shift < 35; shift += 7) {
            std::uint8_t b;
            std::error_code ec;
            if (asio::read(client, asio::buffer(&b, 1), ec) != 1) return {};
            length |= std::uint32_t(b & 0x7F) << shift;
            if (!(b & 0x80)) break;
        }
        Bytes body(length);
        std::error_code ec;
        asio::read(client, asio::buffer(body), ec);
        return ec ? Bytes{} : body;
    }

    // True when the server closes the connection (end of file) instead of sending anything.
    bool closed_by_server() {
        std::uint8_t b;
        std::error_code ec;
        client.read_some(asio::buffer(&b, 1), ec);
        return ec == asio::error::eof || ec == asio::error::connection_reset;
    }
};

bool logged(const tarn::log::CaptureLog& log, std::string_view message) {
    for (const auto& e : log.events)
        if (e.message == message) return true;
    return false;
}

}  // namespace

TEST(Connection, StatusAndPingExchange) {
    tarn::log::CaptureLog log;
    Loopback loop;
    loop.state->message_of_the_day.text = "motd";
    loop.start();
    loop.send(concat({handshake(767, 1), frame({0x00})}));
    auto status = loop.read_frame();
    ASSERT_FALSE(status.empty());
    EXPECT_EQ(status[0], 0x00);
    std::string json(status.begin() + 3, status.end());
    EXPECT_NE(json.find(R"("version":{"name":"1.21","protocol":767})"), std::string::npos) << json;
    EXPECT_NE(json.find("motd"), std::string::npos);

    loop.send(frame({0x01, 0, 0, 0, 0, 0, 0, 0, 42}));
    EXPECT_EQ(loop.read_frame(), (Bytes{0x01, 0, 0, 0, 0, 0, 0, 0, 42}));
    loop.client.shutdown(tcp::socket::shutdown_send);
    EXPECT_TRUE(loop.closed_by_server());
    loop.thread.join();
    EXPECT_TRUE(logged(log, "Client disconnected"));
    EXPECT_FALSE(logged(log, "Anonymous left the game"));
}

TEST(Connection, UnknownPacketsAndBadFramesKeepTheConnectionOpen) {
    struct Case { Bytes first; tarn::log::Level level; std::string line; };
    for (const auto& c : std::vector<Case>{
             {frame({0x7F}), tarn::log::Level::Trace, "Unknown packet received: version=-1 state=handshake packet_id=127"},
             {Bytes{0x00}, tarn::log::Level::Debug, "Error processing packet: received a packet with length 0"},
         }) {
        tarn::log::CaptureLog log;
        Loopback loop;
        loop.start();
        loop.send(concat({c.first, handshake(47, 1), frame({0x00})}));
        auto status = loop.read_frame();
        ASSERT_FALSE(status.empty()) << c.line;
        std::string json(status.begin() + 3, status.end());
        EXPECT_NE(json.find(R"("name":"1.8","protocol":47)"), std::string::npos) << json;
        loop.client.close();
        loop.thread.join();
        bool found = false;
        for (const auto& e : log.events) found |= e.level == c.level && e.message == c.line;
        EXPECT_TRUE(found) << c.line;
    }
}

TEST(Connection, FirstPacketsThatCloseTheConnection) {
    struct Case { const char* name; Bytes bytes; };
    for (const auto& c : std::vector<Case>{
             {"legacy 1.6 ping", {0xFE, 0x01, 0xFA, 0x00, 0x0B, 0x00, 0x4D}},
             {"legacy 1.4 ping", {0xFE, 0x01}},
             {"length runs past five bytes", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
             {"next state 4", handshake(767, 4)},
         }) {
        tarn::log::CaptureLog log;
        Loopback loop;
        loop.start();
        loop.send(c.bytes);
        EXPECT_TRUE(loop.closed_by_server()) << c.name;
        loop.thread.join();
    }
}

TEST(Connection, HandshakeOf254BytesSplitAfterItsFirstByteIsNotALegacyPing) {
    // Frame length 254 is FE 01 on the wire, as a legacy ping begins.
    Bytes body = concat({Bytes{0x00}, var_int(767), var_int(246), Bytes(246, 'a'), Bytes{0x63, 0xDD, 0x01}});
    ASSERT_EQ(body.size(), 254u);
    Bytes whole = concat({frame(body), frame({0x00})});
    ASSERT_EQ(whole[0], 0xFE);
    ASSERT_EQ(whole[1], 0x01);
    for (auto pause : {std::chrono::milliseconds(0), std::chrono::milliseconds(100)}) {
        tarn::log::CaptureLog log;
        Loopback loop;
        loop.start();
        const auto first = std::chrono::steady_clock::now();
        loop.send(Bytes{whole[0]});
        std::this_thread::sleep_for(pause);
        loop.send(Bytes(whole.begin() + 1, whole.end()));
        auto status = loop.read_frame();
        ASSERT_FALSE(status.empty()) << pause.count();
        EXPECT_EQ(status[0], 0x00);
        // Past the time a legacy ping is waited for, the connection goes on.
        std::this_thread::sleep_until(first + std::chrono::milliseconds(600));
        loop.send(frame({0x01, 0, 0, 0, 0, 0, 0, 0, 42}));
        EXPECT_EQ(loop.read_frame(), (Bytes{0x01, 0, 0, 0, 0, 0, 0, 0, 42})) << pause.count();
        EXPECT_FALSE(logged(log, "Legacy server list ping received; closing the connection"));
    }
}

TEST(Connection, StalledPartialFrameClosesTheConnectionAlsoAfterTheLogin) {
    tarn::log::CaptureLog log;
    Loopback loop;
    loop.state->keep_alive_interval_seconds = 15;
    // The pieces below come 250 ms apart: the stall timeout leaves this thread 750 ms to be late.
    const auto stall = std::chrono::milliseconds(1000);
    loop.start(std::chrono::seconds(30), stall);
    Bytes hello{0x00, 0x05, 'S', 't', 'e', 'v', 'e'};
    hello.insert(hello.end(), 16, 0x11);
    loop.send(concat({handshake(767, 2), frame(hello)}));
    ASSERT_EQ(loop.read_frame().at(0), 0x02);  // login finished
    loop.send(frame({0x03}));                   // login acknowledged: in the configuration state
    // Progress keeps it open: a frame of 100 bytes arriving over 1250 ms.
    loop.send(Bytes{100, 0x7F});
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        loop.send(Bytes(10, 0));
    }
    loop.send(Bytes(48, 0));
    // Then most of a frame and nothing more: closed once the stall timeout has passed since.
    auto start = std::chrono::steady_clock::now();
    loop.send(Bytes{0xE8, 0x07, 0x7F, 0, 0, 0});
    while (!loop.read_frame().empty()) {
    }
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, stall);
    EXPECT_LT(waited, stall + std::chrono::seconds(10));
    loop.thread.join();
    EXPECT_TRUE(logged(log, "Closing a connection whose frame made no progress within 1000 ms"));
    EXPECT_TRUE(logged(log, "Unknown packet received: version=767 state=configuration packet_id=127"));
}

TEST(Connection, CompressedFrameThatLiesAboutItsSizeClosesTheConnection) {
    auto deflated = [](const Bytes& plain) {
        uLongf size = compressBound(static_cast<uLong>(plain.size()));
        Bytes packed(size);
        compress2(packed.data(), &size, plain.data(), static_cast<uLong>(plain.size()), 9);
        packed.resize(size);
        return packed;
    };
    struct Case { const char* name; std::uint32_t announced; std::size_t real; };
    for (const auto& c : std::vector<Case>{
             {"inflates short", 100, 9},
             {"inflates long", 9, 100},
             {"a large frame inflates long", 1 << 20, 2 << 20},
             {"a large frame inflates short", 3 << 20, 2 << 20},
         }) {
        tarn::log::CaptureLog log;
        Loopback loop;
        loop.state->compression = net::CompressionSettings{256, -1};
        loop.start();
        Bytes hello{0x00, 0x05, 'S', 't', 'e', 'v', 'e'};
        hello.insert(hello.end(), 16, 0x11);
        loop.send(concat({handshake(767, 2), frame(hello)}));
        ASSERT_EQ(loop.read_frame(), (Bytes{0x03, 0x80, 0x02})) << c.name;  // compression on
        ASSERT_FALSE(loop.read_frame().empty()) << c.name;                  // login finished
        Bytes plain(c.real, 0);
        plain[0] = 0x7F;
        Bytes lie = frame(concat({var_int(c.announced), deflated(plain)}));
        // Whatever follows the lie is not read any more.
        Bytes unknown = frame(concat({var_int(0), Bytes{0x7E}}));
        loop.send(concat({lie, unknown}));
        while (!loop.read_frame().empty()) {
        }
        loop.thread.join();
        EXPECT_FALSE(logged(log, "Unknown packet received: version=767 state=login packet_id=126")) << c.name;
        bool reported = false;
        for (const auto& e : log.events) reported |= e.message.starts_with("Error processing packet: decompressed size mismatch");
        EXPECT_TRUE(reported) << c.name;
    }
}

TEST(Connection, ClosedWhenNotLoggedInInTime) {
    tarn::log::CaptureLog log;
    Loopback loop;
    // Taken before the connection exists, so that however late this thread runs afterwards,
    // the close cannot come sooner than the timeout after it.
    auto start = std::chrono::steady_clock::now();
    loop.start(std::chrono::milliseconds(100));
    loop.send(handshake(767, 1));
    EXPECT_TRUE(loop.closed_by_server());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    loop.thread.join();
}

TEST(Connection, ReportedFailureIsLoggedAsWarning) {
    tarn::log::CaptureLog log;
    Loopback loop;
    loop.start();
    loop.send(handshake(767, 0));
    EXPECT_TRUE(loop.closed_by_server());
    loop.thread.join();
    bool warned = false;
    for (const auto& e : log.events)
        warned |= e.level == tarn::log::Level::Warn && e.message == "Unsupported next state 0";
    EXPECT_TRUE(warned);
}

// process_packet on a connected pair, with the server side driven directly.
struct Dispatch {
    asio::io_context context{1};
    tcp::socket client{context};
    std::unique_ptr<server::ClientData> data;
    server_state::SharedServerState state = std::make_shared<server_state::ServerState>();
    bool joined = false;

    Dispatch() {
        tcp::acceptor acceptor(context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        client.connect(acceptor.local_endpoint());
        data = std::make_unique<server::ClientData>(acceptor.accept(), std::chrono::seconds(15));
    }

    tarn::Result<void, ProcessError> process(Bytes body) {
        std::promise<tarn::Result<void, ProcessError>> done;
        asio::co_spawn(context, server::process_packet(*data, state, std::move(body), joined),
                       [&](std::exception_ptr, tarn::Result<void, ProcessError> r) { done.set_value(std::move(r)); });
        context.restart();
        context.run();
        return done.get_future().get();
    }
};

TEST(Dispatcher, DecodeFailures) {
    Dispatch d;
    // An unknown packet carries the connection's own protocol number, also for a version that
    // shares its packet ids with an older one (1.7.6 uses those of 1.7.2).
    struct Unknown { ProtocolVersion version; ConnectionState state; std::int32_t number; };
    for (const auto& c : std::vector<Unknown>{
             {ProtocolVersion::Any, ConnectionState::Handshake, -1},
             {ProtocolVersion::V1_7_6, ConnectionState::Status, 5},
             {ProtocolVersion::V1_21, ConnectionState::Login, 767},
         }) {
        d.data->client_state.protocol_version = c.version;
        d.data->client_state.inbound_state = c.state;
        auto unknown = d.process({0x55});
        ASSERT_FALSE(unknown);
        EXPECT_EQ(unknown.error().kind, ProcessError::Kind::UnknownPacket);
        EXPECT_EQ(unknown.error().version, c.number);
        EXPECT_EQ(unknown.error().packet_id, 0x55);
        EXPECT_EQ(unknown.error().state, c.state);
    }
    d.data->client_state.protocol_version = ProtocolVersion::Any;
    d.data->client_state.inbound_state = ConnectionState::Handshake;

    auto empty = d.process({});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().kind, ProcessError::Kind::Message);

    auto truncated = d.process({0x00, 0xFF});  // a handshake whose fields end early
    ASSERT_FALSE(truncated);
    EXPECT_EQ(truncated.error().message, "Failed to read packet");
}

TEST(Dispatcher, OverlongLoginNameClosesTheConnectionUnlogged) {
    const std::string seventeen = "abcdefghijklmnopq";
    for (auto version : {ProtocolVersion::V1_8, ProtocolVersion::V1_21}) {
        tarn::log::CaptureLog log;
        Dispatch d;
        auto& client = d.data->client_state;
        client.protocol_version = version;
        client.inbound_state = client.outbound_state = ConnectionState::Login;
        auto hello = [&](std::string_view name) {
            Bytes body{0x00, static_cast<std::uint8_t>(name.size())};
            body.insert(body.end(), name.begin(), name.end());
            if (version >= ProtocolVersion::V1_20_2) body.insert(body.end(), 16, 0x00);
            return body;
        };
        auto refused = d.process(hello(seventeen));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, ProcessError::Kind::Disconnect);
        EXPECT_FALSE(client.game_profile.has_value());
        EXPECT_TRUE(logged(log, "Error processing packet: Failed to read packet"));
        for (const auto& e : log.events) EXPECT_EQ(e.message.find(seventeen), std::string::npos) << e.message;

        // Sixteen characters log in.
        ASSERT_TRUE(d.process(hello(seventeen.substr(0, 16))));
        ASSERT_TRUE(client.game_profile.has_value());
        EXPECT_EQ(client.game_profile->name, seventeen.substr(0, 16));
    }
}

TEST(Dispatcher, StateChanges) {
    tarn::log::CaptureLog log;
    Dispatch d;
    auto body = handshake(767, 2);
    body.erase(body.begin());  // the frame's length prefix
    ASSERT_TRUE(d.process(body));
    EXPECT_EQ(d.data->client_state.inbound_state, ConnectionState::Login);
    EXPECT_EQ(d.data->client_state.outbound_state, ConnectionState::Login);
    std::vector<std::string> changes;
    for (const auto& e : log.events)
        if (e.message.rfind("Changing state", 0) == 0) changes.push_back(e.message);
    EXPECT_EQ(changes, (std::vector<std::string>{"Changing state direction=Clientbound new_state=Login",
                                                 "Changing state direction=Serverbound new_state=Login"}));

}

TEST(Dispatcher, StoredDisconnectReasonIsSentInTheOutboundForm) {
    tarn::log::CaptureLog log;
    Dispatch d;
    d.data->client_state.protocol_version = ProtocolVersion::V1_21;
    d.data->client_state.inbound_state = ConnectionState::Status;
    d.data->client_state.outbound_state = ConnectionState::Login;
    d.data->client_state.disconnect_reason = "Bye";
    auto result = d.process({0x01, 0, 0, 0, 0, 0, 0, 0, 1});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ProcessError::Kind::Disconnect);
    EXPECT_TRUE(logged(log, "Login disconnect"));
    // The pong, then the login disconnect with the reason as JSON text.
    std::vector<std::uint8_t> received(256);
    std::size_t n = 0;
    std::error_code ec;
    while (!ec) n += d.client.read_some(asio::buffer(received.data() + n, received.size() - n), ec);
    received.resize(n);
    std::string text(received.begin(), received.end());
    EXPECT_NE(text.find(R"({"text":"Bye"})"), std::string::npos);

    Dispatch silent;
    silent.data->client_state.inbound_state = ConnectionState::Status;
    silent.data->client_state.disconnect_reason = "x";
    tarn::log::CaptureLog log2;
    ASSERT_FALSE(silent.process({0x01, 0, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_TRUE(logged(log2, "A user was disconnected from a state where no packet can be sent"));
}

TEST(Dispatcher, RequestedKeepAliveStarts) {
    using namespace std::chrono;
    for (auto [version, first_delay] : std::vector<std::pair<ProtocolVersion, seconds>>{
             {ProtocolVersion::V1_7_2, seconds(2)}, {ProtocolVersion::V1_20_2, seconds(0)}}) {
        Dispatch d;
        d.data->client_state.protocol_version = version;
        d.data->client_state.inbound_state = ConnectionState::Status;
        d.data->client_state.keep_alive_state = server::KeepAliveState::Requested;
        auto before = steady_clock::now();
        ASSERT_TRUE(d.process({0x01, 0, 0, 0, 0, 0, 0, 0, 1}));
        auto after = steady_clock::now();
        EXPECT_EQ(d.data->client_state.keep_alive_state, server::KeepAliveState::Running);
        ASSERT_TRUE(d.data->keep_alive.deadline());
        // The first delay counted from a moment within the processing, however long it took.
        auto due = *d.data->keep_alive.deadline();
        EXPECT_GE(due, before + first_delay - milliseconds(1));
        EXPECT_LE(due, after + first_delay + milliseconds(1));
    }
}

TEST(Connection, KeepAliveStartsWhenTheLoginIsAcknowledged) {
    tarn::log::CaptureLog log;
    Loopback loop;
    loop.state->keep_alive_interval_seconds = 15;
    loop.start();
    Bytes hello{0x00, 0x05, 'S', 't', 'e', 'v', 'e'};
    hello.insert(hello.end(), 16, 0x11);
    loop.send(concat({handshake(767, 2), frame(hello)}));
    ASSERT_EQ(loop.read_frame().at(0), 0x02);  // login finished
    loop.send(frame({0x03}));                   // login acknowledged
    // The configuration keep-alive (id 0x04, a 64-bit id) is due at once.
    bool keep_alive = false;
    for (int i = 0; i < 8 && !keep_alive; ++i) {
        auto body = loop.read_frame();
        ASSERT_FALSE(body.empty());
        keep_alive = body[0] == 0x04 && body.size() == 9;
    }
    EXPECT_TRUE(keep_alive);
    loop.client.close();
    loop.thread.join();
    EXPECT_TRUE(logged(log, "sending keep alive state=Configuration"));
}

namespace {

// A 1.20.1 login start (the UUID as an optional field): after it the whole join follows at once.
Bytes login_start_763(std::string_view name) {
    Bytes body{0x00, static_cast<std::uint8_t>(name.size())};
    body.insert(body.end(), name.begin(), name.end());
    body.push_back(0x01);
    body.insert(body.end(), 16, 0x11);
    return frame(body);
}

std::uint8_t play_id(minecraft_packets::PacketKind kind, ProtocolVersion version = ProtocolVersion::V1_20) {
    return static_cast<std::uint8_t>(*minecraft_packets::clientbound_packet_id(kind, version));
}

}  // namespace

// What is too large to go out does not end a join: the column at the spawn holds a block entity
// of 3 MB and goes without it, the welcome message of 3 MB is left out, and every other packet
// follows, the keep-alive's start included. Each is said once for the run, not at every join.
TEST(Connection, JoinGoesOnPastWhatIsTooLargeToSend) {
    tarn::log::CaptureLog log;
    auto state = std::make_shared<server_state::ServerState>();
    auto world = std::make_shared<tarn::structures::World>();
    world->width_chunks = world->length_chunks = 1;
    world->height_sections = 1;
    world->sections.assign(1, tarn::structures::SingleSection{7});
    world->sky_light.assign(1, std::vector<tarn::structures::LightArray>(1));
    world->block_light.assign(1, std::vector<tarn::structures::LightArray>(1));
    world->block_entities.resize(1);
    nbt::NbtCompound huge;
    huge.with("Payload", nbt::byte_array_tag(nbt::ByteArray(3'000'000, 1)));
    world->block_entities[0].push_back(tarn::structures::InternalBlockEntity{
        1, 2, 3, tarn::structures::OtherKind{"minecraft:chest"}, tarn::structures::GenericData{nbt::compound_tag(huge)}});
    state->world = world;
    state->view_distance = 1;
    state->keep_alive_interval_seconds = 15;
    state->welcome_message.emplace();
    state->welcome_message->text.assign(3'000'000, 'w');
    for (int join = 0; join < 2; ++join) {
        Loopback loop;
        loop.state = state;
        loop.start();
        // A join that stops shows as a read that gives up.
        const timeval limit{10, 0};
        ::setsockopt(loop.client.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        loop.send(concat({handshake(763, 2), login_start_763("Steve")}));
        ASSERT_EQ(loop.read_frame().at(0), 0x02);  // login finished
        int chunks = 0;
        bool keep_alive = false;
        while (!keep_alive) {
            auto body = loop.read_frame();
            ASSERT_FALSE(body.empty()) << "join " << join << ", after " << chunks << " chunks";
            if (body[0] == play_id(minecraft_packets::PacketKind::LevelChunkWithLight)) ++chunks;
            EXPECT_LT(body.size(), 100'000u);  // neither the chest nor the welcome message
            keep_alive = body[0] == play_id(minecraft_packets::PacketKind::PlayKeepAlive);
        }
        EXPECT_EQ(chunks, 9);
        loop.client.close();
        loop.thread.join();
    }
    std::vector<std::string> warnings;
    for (const auto& e : log.events)
        if (e.level == tarn::log::Level::Warn) warnings.push_back(e.message);
    EXPECT_EQ(warnings,
              (std::vector<std::string>{
                  "Could not send packet minecraft:system_chat: packet_in length is too large; it is left out",
                  "Chunk column (0, 0) is too large to send whole: 1 of its 1 block entities are left out"}));
}

// A client that does not read: its writes wait, without holding anything else, until the peer
// takes bytes again, for at most the stall timeout; a peer that goes ends the wait at once. The
// timeout counts from when the client last took bytes, not from when the kernel last took bytes
// into the server's full socket: it finds room there at every deadline, below the third of the
// buffer that would have made the socket writable, and more whenever the buffer grows, which
// lets the join go on in new flushes.
TEST(Connection, WriterWaitingForAPeerThatDoesNotRead) {
    struct Case {
        const char* name;
        std::chrono::milliseconds stall;
        bool peer_goes;
        bool buffer_grows;
        const char* line;
    };
    // A stall of 2 s: a close one timeout after the last bytes taken comes after about 2.1 s, one
    // that waited a timeout more after 4 s, and a loaded machine's delays stay well inside the
    // second between them. The server's send buffer, where it grows, takes a step every fifth of
    // the timeout for two timeouts (seven steps where net.core.wmem_max keeps its default): each
    // lets the kernel take some compressed columns of a few hundred bytes, so that flushes
    // complete and new ones start long after the client took its last bytes.
    constexpr auto kStall = std::chrono::milliseconds(2000);
    constexpr int kGrowthSteps = 10;
    constexpr int kGrowthStep = 24 * 1024;
    const char* const stalled = "Closing a connection whose output made no progress within 2000 ms";
    for (const auto& c : {Case{"stalls", kStall, false, false, stalled},
                          Case{"buffer grows", kStall, false, true, stalled},
                          Case{"goes", std::chrono::seconds(30), true, false, "Client disconnected"}}) {
        tarn::log::CaptureLog log;
        Loopback loop;
        // 4225 empty columns: far more than the sockets hold, the client's as small as it gets.
        loop.state->view_distance = 32;
        if (c.buffer_grows) loop.state->compression = net::CompressionSettings{256, 1};
        loop.client.open(tcp::v4());
        loop.client.set_option(asio::socket_base::receive_buffer_size(4096));
        int server_fd = -1;
        loop.start(std::chrono::seconds(30), c.stall, c.buffer_grows ? &server_fd : nullptr);
        int send_buffer = 2 * kGrowthStep;
        if (c.buffer_grows) {
            ASSERT_EQ(::setsockopt(server_fd, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer), 0);
        }
        loop.send(concat({handshake(763, 2), login_start_763("Steve")}));
        const auto start = std::chrono::steady_clock::now();
        if (c.peer_goes) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            loop.client.set_option(asio::socket_base::linger(true, 0));
            loop.client.close();
        }
        auto ended = std::async(std::launch::async, [&] { loop.thread.join(); });
        // When the client's kernel last took bytes (the bytes waiting to be read last grew).
        auto last_taken = start;
        auto grown = start;
        int steps = 0;
        int waiting = -1;
        while (ended.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
            const auto now = std::chrono::steady_clock::now();
            if (now - start > std::chrono::seconds(20)) {
                loop.server_context.stop();
                ended.wait();
                if (server_fd >= 0) ::close(server_fd);
                FAIL() << c.name << ": the connection did not end";
            }
            int n = 0;
            if (!c.peer_goes && ::ioctl(loop.client.native_handle(), FIONREAD, &n) == 0 && n != waiting) {
                waiting = n;
                last_taken = now;
            }
            if (c.buffer_grows && steps < kGrowthSteps && now - grown >= c.stall / 5) {
                send_buffer += kGrowthStep;
                ::setsockopt(server_fd, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
                grown = now;
                ++steps;
            }
        }
        const auto closed = std::chrono::steady_clock::now();
        if (server_fd >= 0) ::close(server_fd);
        EXPECT_LT(closed - start, std::chrono::seconds(10)) << c.name;
        if (!c.peer_goes) {
            EXPECT_GE(closed - last_taken, c.stall * 9 / 10) << c.name;
            EXPECT_LT(closed - last_taken, c.stall * 3 / 2) << c.name;
        }
        EXPECT_TRUE(logged(log, c.line)) << c.name;
        EXPECT_TRUE(logged(log, "Client disconnected")) << c.name;
    }
}

namespace {

// The state of the 127.0.0.1 socket from `local_port` to `remote_port` (TCP_ESTABLISHED and so
// on), as /proc/net/tcp shows it; 0 once there is none.
int loopback_tcp_state(std::uint16_t local_port, std::uint16_t remote_port) {
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line);
    unsigned local = 0, remote = 0, state = 0;
    while (std::getline(in, line))
        if (std::sscanf(line.c_str(), "%*s %*8x:%x %*8x:%x %x", &local, &remote, &state) == 3 &&
            local == local_port && remote == remote_port)
            return static_cast<int>(state);
    return 0;
}

// The state of the server's end of the connection once it has had up to a second from `closed`
// to go: 0 when it is gone.
int server_end_state_after_close(std::uint16_t server_port, std::uint16_t client_port,
                                 std::chrono::steady_clock::time_point closed) {
    int state = loopback_tcp_state(server_port, client_port);
    while (state != 0 && std::chrono::steady_clock::now() - closed < std::chrono::seconds(1)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        state = loopback_tcp_state(server_port, client_port);
    }
    return state;
}

// Reads what the client has not read yet, to the end: how the stream ended (a reset, or the end
// of the stream).
std::error_code read_to_the_end(tcp::socket& client) {
    std::vector<std::uint8_t> rest(64 * 1024);
    std::error_code ec;
    while (!ec) client.read_some(asio::buffer(rest), ec);
    return ec;
}

}  // namespace

// A client closed because it takes nothing is reset: the kernel drops what it still holds for
// the client at once, where a graceful close would keep it, and the server's end of the
// connection (FIN_WAIT1), for minutes behind the client's zero window. That is so for a write
// that waits for it, and for a frame that stalls while the client has not taken what was
// written. Every other close stays graceful, and what goes before it arrives whole: a frame that
// stalls after the client took everything, a disconnect message.
TEST(Connection, ClientThatTakesNothingIsReset) {
    enum class Setup { JoinUnread, JoinUnreadThenPartialFrame, StatusThenPartialFrame, Disconnect };
    struct Case {
        const char* name;
        Setup setup;
        bool reset;
        const char* line;
    };
    constexpr auto kStall = std::chrono::milliseconds(500);
    const char* const output_stalled = "Closing a connection whose output made no progress within 500 ms";
    const char* const frame_stalled = "Closing a connection whose frame made no progress within 500 ms";
    // A frame of 1,000 bytes of which 4 arrive.
    const Bytes partial{0xE8, 0x07, 0x7F, 0};
    for (const auto& c : {Case{"output stalls", Setup::JoinUnread, true, output_stalled},
                          Case{"frame stalls, output held", Setup::JoinUnreadThenPartialFrame, true, frame_stalled},
                          Case{"frame stalls, output taken", Setup::StatusThenPartialFrame, false, frame_stalled},
                          Case{"disconnect message", Setup::Disconnect, false, "Login disconnect"}}) {
        tarn::log::CaptureLog log;
        Loopback loop;
        loop.client.open(tcp::v4());
        // The client's receive buffer as small as it gets, so that it fills at once.
        loop.client.set_option(asio::socket_base::receive_buffer_size(4096));
        const timeval limit{10, 0};
        ::setsockopt(loop.client.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        switch (c.setup) {
            case Setup::JoinUnread: loop.state->view_distance = 32; break;  // far more than the sockets hold
            case Setup::JoinUnreadThenPartialFrame:
                // A join of 40 KB, which the server's socket takes whole: nothing waits to be written.
                loop.state->view_distance = 0;
                loop.server_send_buffer = 256 * 1024;
                break;
            case Setup::StatusThenPartialFrame: break;
            case Setup::Disconnect: loop.state->forwarding.method = configuration::ForwardingMethod::Modern; break;
        }
        loop.start(std::chrono::seconds(30), kStall);
        const auto server_port = loop.client.remote_endpoint().port();
        const auto client_port = loop.client.local_endpoint().port();
        switch (c.setup) {
            case Setup::JoinUnread: loop.send(concat({handshake(763, 2), login_start_763("Steve")})); break;
            case Setup::JoinUnreadThenPartialFrame:
                loop.send(concat({handshake(763, 2), login_start_763("Steve"), partial}));
                break;
            case Setup::StatusThenPartialFrame:
                loop.send(concat({handshake(767, 1), frame({0x00})}));
                ASSERT_EQ(loop.read_frame().at(0), 0x00) << c.name;  // the status
                loop.send(partial);
                break;
            case Setup::Disconnect:
                // Forwarded by Velocity only from 1.13 on: a 1.12.2 client is told so at its login.
                loop.send(concat({handshake(340, 2), frame({0x00, 0x05, 'S', 't', 'e', 'v', 'e'})}));
                break;
        }
        auto ended = std::async(std::launch::async, [&] { loop.thread.join(); });
        if (ended.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            loop.server_context.stop();
            ended.wait();
            FAIL() << c.name << ": the connection did not end";
        }
        // The connection task has ended, and its socket is closed.
        const auto closed = std::chrono::steady_clock::now();
        EXPECT_TRUE(logged(log, c.line)) << c.name;
        if (c.reset) {
            // The server's end is gone at once; the client's end is closed by the reset.
            EXPECT_EQ(server_end_state_after_close(server_port, client_port, closed), 0)
                << c.name << ": the server's end is still there";
            tcp_info info{};
            socklen_t size = sizeof info;
            ASSERT_EQ(::getsockopt(loop.client.native_handle(), IPPROTO_TCP, TCP_INFO, &info, &size), 0);
            EXPECT_EQ(info.tcpi_state, TCP_CLOSE) << c.name;
        } else if (c.setup == Setup::Disconnect) {
            const auto message = loop.read_frame();
            ASSERT_FALSE(message.empty()) << c.name;
            EXPECT_EQ(message[0], 0x00) << c.name;  // the login disconnect, with the reason
            const std::string text(message.begin(), message.end());
            EXPECT_NE(text.find("only compatible with Minecraft 1.13 and above"), std::string::npos) << text;
        }
        // What the client has not read yet, then the end: a reset, or the end of the stream.
        const std::error_code ec = read_to_the_end(loop.client);
        const std::error_code end = c.reset ? std::error_code(asio::error::connection_reset) : asio::error::eof;
        EXPECT_EQ(ec, end) << c.name << ": " << ec.message();
    }
}

namespace {

// A 1.20.2 to 1.20.4 login start (the UUID without a presence flag).
Bytes login_start_764(std::string_view name) {
    Bytes body{0x00, static_cast<std::uint8_t>(name.size())};
    body.insert(body.end(), name.begin(), name.end());
    body.insert(body.end(), 16, 0x11);
    return frame(body);
}

// What a client that reads at a steady pace got of the server's output, frames cut as they
// complete: until the frame handler says enough, the connection ends (`end` tells how), or 20 s
// have passed (`end` is then timed_out).
struct PacedReader {
    std::size_t bytes = 0;
    std::error_code end;

    // Reads at most `rate` bytes a second; `on_frame` gets each frame's body and returns true
    // to stop; `on_time` is called between reads with the time since the start.
    template <typename OnFrame, typename OnTime>
    void run(tcp::socket& socket, std::size_t rate, OnFrame on_frame, OnTime on_time) {
        const auto start = std::chrono::steady_clock::now();
        std::array<std::uint8_t, 2048> piece;
        Bytes pending;
        for (;;) {
            const auto since = std::chrono::steady_clock::now() - start;
            if (since > std::chrono::seconds(20)) {
                end = asio::error::timed_out;
                return;
            }
            on_time(since);
            const auto allowed = std::chrono::duration_cast<std::chrono::microseconds>(since).count() *
                                 static_cast<std::int64_t>(rate) / 1'000'000;
            pollfd readable{socket.native_handle(), POLLIN, 0};
            if (static_cast<std::int64_t>(bytes) >= allowed || ::poll(&readable, 1, 2) != 1) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            const auto n = socket.read_some(asio::buffer(piece), end);
            if (end) return;
            bytes += n;
            pending.insert(pending.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
            std::size_t at = 0;
            for (;;) {
                std::uint32_t length = 0;
                std::size_t k = at;
                bool whole = false;
                for (int shift = 0; k < pending.size() && shift < 35 && !whole; shift += 7) {
                    const std::uint8_t b = pending[k++];
                    length |= std::uint32_t(b & 0x7F) << shift;
                    whole = !(b & 0x80);
                }
                if (!whole || pending.size() - k < length) break;
                const bool stop = on_frame(std::span<const std::uint8_t>(pending.data() + k, length));
                at = k + length;
                if (stop) return;
            }
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(at));
        }
    }
};

// Holds the server's thread, as other connections or a long write would, from hold() until the
// time that release_at() names has come.
struct HeldThread {
    std::promise<void> held;
    std::promise<std::chrono::steady_clock::time_point> release;
    std::future<std::chrono::steady_clock::time_point> until = release.get_future();

    void hold(asio::io_context& context) {
        asio::post(context, [this] {
            held.set_value();
            std::this_thread::sleep_until(until.get());
        });
        held.get_future().wait();
    }
    void release_at(std::chrono::steady_clock::time_point t) {
        release.set_value(t);
        released = true;
    }
    // A test that stops early lets the thread go.
    ~HeldThread() {
        if (!released) release.set_value({});
    }
    bool released = false;
};

}  // namespace

// A slow client's packets leave in full segments, which can cut a frame: here the first bytes of
// a keep-alive answer come with the acknowledgement of the configuration's end, which starts the
// join, and the rest of it while the join is being written, for longer than the stall timeout.
// The rest waits in the socket meanwhile: it is taken before the frame is judged, and the client
// gets its whole join and then the next keep-alive. A frame whose rest never comes is closed as
// stalled once the join is written, by a reset, since the client has not taken all of it.
TEST(Connection, FrameCutBeforeALongJoinIsTakenWhole) {
    struct Case {
        const char* name;
        bool rest_follows;
    };
    constexpr auto kStall = std::chrono::milliseconds(500);
    // The 9 empty columns of view distance 1, 37 KB each, read at 200 KB/s: the join's write
    // takes about 1.5 s, three stall timeouts, and only longer on a busy machine.
    constexpr int kColumns = 3 * 3;
    constexpr std::size_t kRate = 200 * 1024;
    const std::uint8_t column_id = play_id(minecraft_packets::PacketKind::LevelChunkWithLight, ProtocolVersion::V1_20_3);
    const std::uint8_t keep_alive_id = play_id(minecraft_packets::PacketKind::PlayKeepAlive, ProtocolVersion::V1_20_3);
    for (const auto& c : {Case{"the rest follows", true}, Case{"the rest never comes", false}}) {
        tarn::log::CaptureLog log;
        Loopback loop;
        loop.state->view_distance = 1;
        loop.state->keep_alive_interval_seconds = 1;
        // Both sockets hold little, so that the join's write lasts as long as the client reads.
        loop.server_send_buffer = 16 * 1024;
        loop.client.open(tcp::v4());
        loop.client.set_option(asio::socket_base::receive_buffer_size(4096));
        loop.start(std::chrono::seconds(30), kStall);
        loop.send(concat({handshake(765, 2), login_start_764("Steve")}));
        ASSERT_EQ(loop.read_frame().at(0), 0x02) << c.name;  // login finished
        loop.send(frame({0x03}));                             // login acknowledged
        for (;;) {
            auto body = loop.read_frame();
            ASSERT_FALSE(body.empty()) << c.name;
            if (body[0] == 0x02) break;  // the configuration's end
        }
        // The keep-alive answer: 10 bytes, of which 4 come with the acknowledgement.
        const Bytes answer = frame({0x15, 0, 0, 0, 0, 0, 0, 0, 42});
        ASSERT_EQ(answer.size(), 10u);
        loop.send(concat({frame({0x02}), Bytes(answer.begin(), answer.begin() + 4)}));
        int columns = 0;
        bool keep_alive = false;
        bool rest_sent = !c.rest_follows;
        PacedReader reader;
        reader.run(
            loop.client, kRate,
            [&](std::span<const std::uint8_t> body) {
                if (body.empty()) return false;
                columns += body[0] == column_id;
                // The first keep-alive after the columns comes once the join is written.
                keep_alive = columns > 0 && body[0] == keep_alive_id;
                return keep_alive;
            },
            [&](auto since) {
                if (!rest_sent && since >= std::chrono::milliseconds(100)) {
                    loop.send(Bytes(answer.begin() + 4, answer.end()));
                    rest_sent = true;
                }
            });
        const bool stalled = logged(log, "Closing a connection whose frame made no progress within 500 ms");
        if (c.rest_follows) {
            EXPECT_FALSE(stalled) << c.name;
            EXPECT_EQ(columns, kColumns) << c.name << ": the client got " << reader.bytes << " bytes; " << reader.end.message();
            EXPECT_TRUE(keep_alive) << c.name;
            EXPECT_TRUE(logged(log, "Unknown packet received: version=765 state=play packet_id=21")) << c.name;
            loop.client.close();
        } else {
            EXPECT_TRUE(stalled) << c.name;
            EXPECT_LT(columns, kColumns) << c.name;
            EXPECT_EQ(reader.end, asio::error::connection_reset) << c.name << ": " << reader.end.message();
        }
        loop.thread.join();
    }
}

// The other deadlines that judge a client by what it sent look at what the socket holds first:
// what the client sent in time is taken even when the thread was held past the deadline, and
// the client goes on. A client that keeps sending without logging in is still closed when its
// login timeout comes.
TEST(Connection, DeadlinesTakeWhatTheClientSentInTime) {
    using std::chrono::milliseconds;
    using Clock = std::chrono::steady_clock;
    enum class Shape { LoginAcknowledgedUnread, FirstBytesUnread, KeepsSendingWithoutLoggingIn };
    struct Case {
        const char* name;
        Shape shape;
    };
    constexpr auto kLogin = milliseconds(1000);
    // How long a connection that began with FE may take to show that it is no legacy ping.
    constexpr auto kLegacyWait = milliseconds(500);
    for (const auto& c : {Case{"login acknowledged, unread at the login timeout", Shape::LoginAcknowledgedUnread},
                          Case{"the rest of a first FE, unread at the legacy wait", Shape::FirstBytesUnread},
                          Case{"keeps sending without logging in", Shape::KeepsSendingWithoutLoggingIn}}) {
        tarn::log::CaptureLog log;
        Loopback loop;
        // A send that the server does not take gives up after a while.
        const timeval limit{1, 0};
        loop.client.open(tcp::v4());
        ::setsockopt(loop.client.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        // Taken before the connection exists: its deadlines come no sooner than this plus their time.
        const auto start = Clock::now();
        // A second descriptor of the server's socket, to see when the server took bytes.
        int server_fd = -1;
        loop.start(kLogin, std::chrono::seconds(30), c.shape == Shape::FirstBytesUnread ? &server_fd : nullptr);
        HeldThread thread;
        switch (c.shape) {
            case Shape::LoginAcknowledgedUnread: {
                Bytes hello{0x00, 0x05, 'S', 't', 'e', 'v', 'e'};
                hello.insert(hello.end(), 16, 0x11);
                loop.send(concat({handshake(767, 2), frame(hello)}));
                ASSERT_EQ(loop.read_frame().at(0), 0x02) << c.name;  // login finished
                thread.hold(loop.server_context);
                loop.send(frame({0x03}));
                const auto sent = Clock::now();
                ASSERT_LT(sent - start, kLogin) << c.name << ": the client was too late to show the case";
                thread.release_at(sent + kLogin + milliseconds(100));
                // The configuration follows.
                auto body = loop.read_frame();
                EXPECT_FALSE(body.empty()) << c.name;
                EXPECT_FALSE(logged(log, "Closing a connection that did not log in within 1000 ms")) << c.name;
                loop.client.close();
                break;
            }
            case Shape::FirstBytesUnread: {
                // A handshake of 254 bytes, whose length is FE 01 on the wire, and a status request.
                Bytes body = concat({Bytes{0x00}, var_int(767), var_int(246), Bytes(246, 'a'), Bytes{0x63, 0xDD, 0x01}});
                Bytes whole = concat({frame(body), frame({0x00})});
                ASSERT_EQ(whole[0], 0xFE);
                const auto fe_sent = Clock::now();
                loop.send(Bytes{whole[0]});
                // Until the server has taken the first byte.
                for (int held = 1, i = 0; held > 0 && i < 1000; ++i) {
                    std::this_thread::sleep_for(milliseconds(1));
                    ::ioctl(server_fd, FIONREAD, &held);
                }
                ::close(server_fd);  // the server's close must end the connection
                const auto first = Clock::now();
                thread.hold(loop.server_context);
                loop.send(Bytes(whole.begin() + 1, whole.end()));
                ASSERT_LT(Clock::now() - fe_sent, kLegacyWait) << c.name << ": the client was too late to show the case";
                thread.release_at(first + kLegacyWait + milliseconds(100));
                auto status = loop.read_frame();
                ASSERT_FALSE(status.empty()) << c.name;
                EXPECT_EQ(status[0], 0x00) << c.name;
                // Past the legacy wait, the connection goes on.
                loop.send(frame({0x01, 0, 0, 0, 0, 0, 0, 0, 42}));
                EXPECT_EQ(loop.read_frame(), (Bytes{0x01, 0, 0, 0, 0, 0, 0, 0, 42})) << c.name;
                EXPECT_FALSE(logged(log, "Legacy server list ping received; closing the connection")) << c.name;
                loop.client.close();
                break;
            }
            case Shape::KeepsSendingWithoutLoggingIn: {
                loop.send(handshake(767, 2));
                // Frames the login state does not know, sent without a pause until the server closes.
                Bytes unknown;
                for (int i = 0; i < 512; ++i) unknown.insert(unknown.end(), {0x01, 0x7F});
                while (Clock::now() - start < std::chrono::seconds(10)) {
                    if (::send(loop.client.native_handle(), unknown.data(), unknown.size(), MSG_NOSIGNAL) < 0 &&
                        errno != EAGAIN && errno != EINTR)
                        break;
                }
                const auto closed = Clock::now();
                EXPECT_GE(closed - start, kLogin) << c.name;
                EXPECT_LT(closed - start, std::chrono::seconds(5)) << c.name;
                EXPECT_TRUE(logged(log, "Closing a connection that did not log in within 1000 ms")) << c.name;
                break;
            }
        }
        loop.thread.join();
    }
}

// A connection that has not logged in ends at its login timeout, whatever the client sends and
// however slowly it reads, also while a write waits for it, and nothing it sends puts that off.
// The close sends no message: it resets the connection when the client has not taken all that
// was written to it, so that the kernel does not keep those bytes, and the server's end of the
// connection, for minutes; a client that took everything gets the end of the stream.
TEST(Connection, LoginTimeoutEndsTheConnectionWhateverTheClientDoes) {
    using std::chrono::milliseconds;
    using Clock = std::chrono::steady_clock;
    enum class Shape { StatusReadThenIdle, FloodUnread, FloodBeyondTheBuffersUnread, FloodReadSlowly };
    struct Case {
        const char* name;
        Shape shape;
        int requests;
        milliseconds stall;
        bool reset;
    };
    constexpr auto kLogin = milliseconds(1500);
    const Bytes request = frame({0x00});
    for (const auto& c : {
             Case{"status read, then idle", Shape::StatusReadThenIdle, 1, std::chrono::seconds(30), false},
             Case{"2,000 requests, nothing read", Shape::FloodUnread, 2000, std::chrono::seconds(30), true},
             // The answers fill both sockets: a write waits for a client that never reads, for
             // less than the stall timeout.
             Case{"15,000 requests, nothing read", Shape::FloodBeyondTheBuffersUnread, 15000, std::chrono::seconds(30),
                  true},
             // The client takes a little now and then, and sends one more request each time: the
             // writes go on, and whole frames wait behind them for longer than the stall timeout.
             Case{"15,000 requests read slowly, one more each time", Shape::FloodReadSlowly, 15000,
                  milliseconds(500), true},
         }) {
        tarn::log::CaptureLog log;
        Loopback loop;
        loop.client.open(tcp::v4());
        if (c.shape != Shape::StatusReadThenIdle && c.shape != Shape::FloodUnread) {
            // As little as the sockets hold: the answers fill them at once.
            loop.client.set_option(asio::socket_base::receive_buffer_size(1));
            loop.server_send_buffer = 1;
        }
        const timeval limit{10, 0};
        ::setsockopt(loop.client.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(loop.client.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        // Taken before the connection exists: its login deadline comes no sooner than this plus
        // its timeout.
        const auto start = Clock::now();
        loop.start(kLogin, c.stall);
        const auto server_port = loop.client.remote_endpoint().port();
        const auto client_port = loop.client.local_endpoint().port();
        Bytes hello = handshake(767, 1);
        for (int i = 0; i < c.requests; ++i) hello.insert(hello.end(), request.begin(), request.end());
        loop.send(hello);
        if (c.shape == Shape::StatusReadThenIdle) {
            ASSERT_EQ(loop.read_frame().at(0), 0x00) << c.name;  // the status
        }

        auto ended = std::async(std::launch::async, [&] { loop.thread.join(); });
        if (c.shape == Shape::FloodReadSlowly) {
            // A request, then 2 KiB read, every 250 ms: the request comes before the write it
            // lets go on.
            std::array<std::uint8_t, 2048> piece;
            while (ended.wait_for(milliseconds(250)) != std::future_status::ready &&
                   Clock::now() - start < std::chrono::seconds(12)) {
                if (::send(loop.client.native_handle(), request.data(), request.size(), MSG_NOSIGNAL) < 0) break;
                if (::recv(loop.client.native_handle(), piece.data(), piece.size(), 0) <= 0) break;
            }
        }
        if (ended.wait_for(std::chrono::seconds(12)) != std::future_status::ready) {
            loop.server_context.stop();
            ended.wait();
            FAIL() << c.name << ": the connection did not end";
        }
        const auto closed = Clock::now();
        EXPECT_GE(closed - start, kLogin) << c.name;
        // Far from the fault (no close, or one at the stall timeout of 30 s), and from the noise of
        // a busy machine.
        EXPECT_LT(closed - start, kLogin + std::chrono::seconds(3)) << c.name;
        EXPECT_TRUE(logged(log, "Closing a connection that did not log in within 1500 ms")) << c.name;
        if (c.reset) {
            // The server's end is gone at once.
            EXPECT_EQ(server_end_state_after_close(server_port, client_port, closed), 0)
                << c.name << ": the server's end is still there";
        }
        // What the client has not read yet, then the end: a reset, or the end of the stream.
        const std::error_code ec = read_to_the_end(loop.client);
        const std::error_code end = c.reset ? std::error_code(asio::error::connection_reset) : asio::error::eof;
        EXPECT_EQ(ec, end) << c.name << ": " << ec.message();
    }
}

// The writer gathers the connection's own frames and frames kept elsewhere, writes them in order,
// refuses a frame too large to go out without losing what comes after it, and lets other tasks
// run while it has much to write.
TEST(FrameWriter, WritesInOrderRefusesOversizeAndSharesTheThread) {
    Dispatch d;
    d.data->client_state.protocol_version = ProtocolVersion::V1_21;
    namespace mp = minecraft_packets;
    const auto huge = std::make_shared<const std::vector<std::uint8_t>>(3'000'000, 1);
    const mp::Packet too_large(mp::RegistryDataPacket{mp::RegistryDataPacket::Form::Registry, *huge, huge});
    // 2000 frames of 10 KB kept elsewhere, a pong after every hundredth.
    auto shared = std::make_shared<net::EncodedFrame>();
    const Bytes body = concat({Bytes{0x7E}, Bytes(10'000, 0x55)});
    shared->bytes = frame(body);
    std::size_t ticks = 0;
    bool writing = true;
    std::string refused;
    tarn::Result<void, ProcessError> result;
    asio::co_spawn(
        d.context,
        [&]() -> asio::awaitable<void> {
            server::FrameWriter writer(*d.data, std::chrono::seconds(30));
            auto added = writer.add_packet(too_large, ProtocolVersion::V1_21);
            if (!added) refused = added.error().message;
            for (std::int64_t i = 0; i < 2000 && result; ++i) {
                writer.add_frame(shared, 0);
                if (i % 100 == 99) (void)writer.add_packet(mp::PongResponsePacket{i}, ProtocolVersion::V1_21);
                result = co_await writer.pace();
            }
            if (result) result = co_await writer.flush();
            writing = false;
        },
        asio::detached);
    asio::co_spawn(
        d.context,
        [&]() -> asio::awaitable<void> {
            while (writing) {
                ++ticks;
                co_await asio::post(d.context, asio::use_awaitable);
            }
        },
        asio::detached);
    std::vector<Bytes> received;
    std::thread reader([&] {
        for (std::size_t n = 0; n < 2020; ++n) {
            std::uint32_t length = 0;
            for (int shift = 0; shift < 35; shift += 7) {
                std::uint8_t b;
                asio::read(d.client, asio::buffer(&b, 1));
                length |= std::uint32_t(b & 0x7F) << shift;
                if (!(b & 0x80)) break;
            }
            Bytes got(length);
            asio::read(d.client, asio::buffer(got));
            received.push_back(std::move(got));
        }
    });
    d.context.run();
    reader.join();
    ASSERT_TRUE(result);
    EXPECT_EQ(refused, "packet_in length is too large");
    ASSERT_EQ(received.size(), 2020u);
    for (std::size_t i = 0, pongs = 0; i < received.size(); ++i) {
        if (i % 101 == 100) {
            EXPECT_EQ(received[i].at(0), 0x01) << i;  // the pong
            EXPECT_EQ(received[i].back(), static_cast<std::uint8_t>(pongs++ * 100 + 99)) << i;
        } else {
            EXPECT_EQ(received[i], body) << i;
        }
    }
    // 20 MB of output: the other task ran many times in between.
    EXPECT_GE(ticks, 50u);
}

// The packets every connection of a version sends alike (registry data, tags, the login packet
// with its registry codec) go out as frames compressed once: each decodes to the packet's own
// encoding, and the next login takes the same frame without compressing again.
TEST(FrameWriter, PacketsSentAlikeShareTheirCompressedFrames) {
    namespace mp = minecraft_packets;
    for (auto version : {ProtocolVersion::V1_16_4, ProtocolVersion::V1_20, ProtocolVersion::V1_20_2,
                         ProtocolVersion::V1_21_4, ProtocolVersion::V26_1}) {
        server_state::ServerState state;
        state.compression = net::CompressionSettings{256, 6};
        server_state::build_command_trees(state);
        // Every packet of a login through the join, with its encoding.
        auto bodies = [&] {
            std::vector<std::pair<mp::PacketKind, Bytes>> out;
            server::ClientState client;
            client.protocol_version = version;
            auto take = [&](server::HandlerResult queue) {
                EXPECT_TRUE(queue.has_value()) << version;
                if (!queue) return;
                auto add = [&](const mp::Packet& packet) {
                    auto body = mp::encode_packet(packet, version);
                    EXPECT_TRUE(body.has_value()) << version;
                    if (body) out.emplace_back(mp::packet_kind(packet), std::move(body).value());
                };
                while (!queue->empty()) {
                    auto entry = queue->take();
                    if (auto* packet = std::get_if<mp::Packet>(&entry)) add(*packet);
                    if (auto* source = std::get_if<std::unique_ptr<server::PacketSource>>(&entry))
                        while (auto packet = (*source)->next()) add(*packet);
                }
            };
            take(handlers::login_start(mp::HelloPacket{"Steve", tarn::Uuid::nil(), std::nullopt}, client, state));
            if (version >= ProtocolVersion::V1_20_2) {
                take(handlers::login_acknowledged(client, state));
                if (version >= ProtocolVersion::V1_20_5)
                    take(handlers::select_known_packs(mp::ServerboundKnownPacksPacket{}, client));
                take(handlers::finish_configuration(client, state));
            }
            return out;
        }();
        std::size_t shared = 0;
        for (const auto& [kind, body] : bodies) {
            std::size_t work = 0;
            auto first = server::frame_sent_alike(state.compression, state.shared_frames.get(), kind, body, work);
            if (!first) continue;
            ++shared;
            EXPECT_GT(work, 0u);
            work = 0;
            EXPECT_EQ(server::frame_sent_alike(state.compression, state.shared_frames.get(), kind, body, work), first);
            EXPECT_EQ(work, 0u);
            net::FrameDecoder decoder;
            decoder.append(first->head());
            auto decoded = decoder.take_frame(true);
            ASSERT_TRUE(decoded && decoded->has_value()) << version;
            EXPECT_EQ(**decoded, body) << version << " " << mp::packet_identifier(kind);
        }
        EXPECT_GT(shared, 0u) << version;
        // Not for another compression, nor without a place to keep them.
        std::size_t work = 0;
        const auto& [kind, body] = bodies.front();
        EXPECT_FALSE(server::frame_sent_alike(std::nullopt, state.shared_frames.get(), mp::PacketKind::RegistryData, body, work));
        EXPECT_FALSE(server::frame_sent_alike(state.compression, nullptr, mp::PacketKind::RegistryData, body, work));
        (void)kind;
    }
}

TEST(Listener, BindsTheFirstAddressThatWorks) {
    asio::io_context context;
    auto none = server::bind_first_address(context.get_executor(), {});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "could not resolve to any address");

    // The first address is taken by another listener; the second one is used.
    tcp::acceptor taken(context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    std::vector<tcp::endpoint> endpoints{taken.local_endpoint(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
    auto bound = server::bind_first_address(context.get_executor(), endpoints);
    ASSERT_TRUE(bound) << bound.error().message();
    EXPECT_NE(bound->local_endpoint().port(), taken.local_endpoint().port());

    auto all_taken = server::bind_first_address(context.get_executor(), std::span(endpoints.data(), 1));
    ASSERT_FALSE(all_taken);
    EXPECT_EQ(all_taken.error(), asio::error::address_in_use);
}

TEST(Listener, ListenerAndAcceptedSocketsAreCloseOnExecAndNonBlocking) {
    auto flags_of = [](int fd) { return std::pair{::fcntl(fd, F_GETFD) & FD_CLOEXEC, ::fcntl(fd, F_GETFL) & O_NONBLOCK}; };
    asio::io_context context(1);
    std::vector<tcp::endpoint> endpoints{tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
    auto listener = server::bind_first_address(context.get_executor(), endpoints);
    ASSERT_TRUE(listener);
    EXPECT_EQ(flags_of(listener->native_handle()), std::pair(FD_CLOEXEC, O_NONBLOCK));
    // Accepted sockets send without delay: they inherit the option from the listener.
    tcp::no_delay no_delay;
    listener->get_option(no_delay);
    EXPECT_TRUE(no_delay.value());

    // The descriptors the accept loop opens, seen from the process: each one close-on-exec.
    auto open_descriptors = [] {
        std::set<int> fds;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) fds.insert(std::stoi(entry.path().filename()));
        return fds;
    };
    auto before = open_descriptors();
    int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto state = std::make_shared<server_state::ServerState>();
    asio::co_spawn(context, server::accept_loop(*listener, state), asio::detached);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(listener->local_endpoint().port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    auto accepted_sockets = [&] {
        std::vector<int> fds;
        for (int fd : open_descriptors()) {
            struct stat st {};
            if (!before.contains(fd) && fd != client && ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode)) fds.push_back(fd);
        }
        return fds;
    };
    // The runtime runs until the accept loop has taken the connection, however late that is.
    std::vector<int> accepted;
    for (int i = 0; i < 500 && accepted.empty(); ++i) {
        context.run_for(std::chrono::milliseconds(20));
        accepted = accepted_sockets();
    }
    ASSERT_EQ(accepted.size(), 1u);
    EXPECT_EQ(::fcntl(accepted[0], F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << accepted[0];
    ::close(client);
}

TEST(Listener, AcceptFailuresAreDescribedWithTheirKind) {
    struct Case { std::error_code ec; std::string text; };
    for (const auto& c : std::vector<Case>{
             {std::error_code(EMFILE, std::system_category()),
              R"(Os { code: 24, kind: Uncategorized, message: "Too many open files" })"},
             {asio::error::connection_aborted,
              R"(Os { code: 103, kind: ConnectionAborted, message: "Software caused connection abort" })"},
             {std::error_code(ENOBUFS, std::generic_category()),
              R"(Os { code: 105, kind: OutOfMemory, message: "No buffer space available" })"},
             {asio::error::eof, R"(Custom { kind: Other, error: "End of file" })"},
         }) {
        EXPECT_EQ(server::describe_io_error(c.ec), c.text);
    }
}

TEST(Dispatcher, ShutdownClientStopsTheKeepAliveAlsoWhenThePeerIsGone) {
    for (bool peer_reset : {false, true}) {
        Dispatch d;
        d.data->keep_alive.start(std::chrono::seconds(15));
        if (peer_reset) {
            // The peer resets the connection: the socket is no longer connected.
            d.client.set_option(asio::socket_base::linger(true, 0));
            d.client.close();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        auto result = server::shutdown_client(*d.data);
        EXPECT_TRUE(result) << peer_reset << " " << result.error().message();
        EXPECT_FALSE(d.data->keep_alive.running()) << peer_reset;
        if (!peer_reset) {
            std::uint8_t b;
            std::error_code ec;
            d.client.read_some(asio::buffer(&b, 1), ec);
            EXPECT_EQ(ec, asio::error::eof);  // the writing direction is shut
        }
    }
}
