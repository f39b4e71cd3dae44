#pragma once
// What the server benchmarks share: a log sink that keeps the production level but writes
// nowhere, and the dispatcher's handling of a handler's queue without the socket (every packet
// encoded and framed, compressed once the compression entry has been carried out, or taken as
// the frame a stream gives).

#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include "minecraft_packets/encode.hpp"
#include "net/frame_codec.hpp"
#include "server/frame_writer.hpp"
#include "server/outgoing_queue.hpp"
#include "tarn_binutils/log.hpp"

namespace vellorin::bench_support {

namespace mp = minecraft_packets;

class QuietSink final : public tarn::log::Sink {
public:
    bool enabled(tarn::log::Level level, std::string_view) const override { return level >= tarn::log::Level::Info; }
    void write(tarn::log::Level, std::string_view, std::string_view) override {}
};

struct Totals {
    std::size_t bytes = 0;
    std::size_t packets = 0;
};

// With `shared`, a packet that many connections send alike goes as the frame they share.
inline void send(const mp::Packet& packet, mp::ProtocolVersion version,
                 const std::optional<net::CompressionSettings>& compression, tarn::Buffer& scratch, Totals& totals,
                 server_state::SharedFrames* shared = nullptr) {
    scratch.clear();
    if (!mp::encode_packet_into(scratch, packet, version)) std::abort();
    std::size_t work = 0;
    if (auto alike = server::frame_sent_alike(compression, shared, mp::packet_kind(packet), scratch, work)) {
        totals.bytes += alike->size();
        ++totals.packets;
        return;
    }
    auto framed = net::frame_packet(scratch, compression);
    if (!framed) std::abort();
    totals.bytes += framed->size();
    ++totals.packets;
}

// Carries out the queue's packets and streams; an enable-compression entry switches
// `compression` to the settings it carries, or else to `configured`.
inline void drain(server::OutgoingQueue queue, mp::ProtocolVersion version,
                  const std::optional<net::CompressionSettings>& configured,
                  std::optional<net::CompressionSettings>& compression, tarn::Buffer& scratch, Totals& totals,
                  server_state::SharedFrames* shared = nullptr) {
    while (!queue.empty()) {
        auto entry = queue.take();
        if (auto* packet = std::get_if<mp::Packet>(&entry)) {
            send(*packet, version, compression, scratch, totals, shared);
        } else if (auto* source = std::get_if<std::unique_ptr<server::PacketSource>>(&entry)) {
            while (auto next = (*source)->next_for(version, compression)) {
                if (const auto* ready = std::get_if<server::ReadyFrame>(&*next)) {
                    totals.bytes += ready->frame->size();
                    ++totals.packets;
                } else {
                    send(std::get<mp::Packet>(*next), version, compression, scratch, totals, shared);
                }
            }
        } else if (auto* enable = std::get_if<server::EnableCompression>(&entry)) {
            compression = enable->settings ? enable->settings : configured;
        }
    }
}

}  // namespace vellorin::bench_support
