#pragma once
// Helpers for writing packet bodies out in tests.

#include <bit>
#include <cstdint>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "minecraft_packets/packet_kind.hpp"
#include "minecraft_packets/protocol_version.hpp"
#include "tarn_binutils/testing/bytes.hpp"

namespace minecraft_packets::testing {

using tarn::testing::Bytes;
using tarn::testing::bytes_of;
using tarn::testing::concat;

// The payload a packet record writes for a version; a failed write fails the test.
template <class P>
Bytes payload(const P& packet, ProtocolVersion v) {
    Bytes out;
    auto r = packet.write(out, v);
    EXPECT_TRUE(r.has_value()) << packet_identifier(P::kind) << " " << v;
    return out;
}

// A length-prefixed string whose length fits one VarInt byte.
inline Bytes str(std::string_view s) {
    Bytes out;
    out.reserve(1 + s.size());
    out.push_back(static_cast<std::uint8_t>(s.size()));
    for (char c : s) out.push_back(static_cast<std::uint8_t>(c));
    return out;
}

inline Bytes be64(std::uint64_t v) {
    Bytes out;
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return out;
}
inline Bytes f64(double v) { return be64(std::bit_cast<std::uint64_t>(v)); }
inline Bytes f32(float v) {
    auto u = std::bit_cast<std::uint32_t>(v);
    return {static_cast<std::uint8_t>(u >> 24), static_cast<std::uint8_t>(u >> 16), static_cast<std::uint8_t>(u >> 8),
            static_cast<std::uint8_t>(u)};
}

}  // namespace minecraft_packets::testing
