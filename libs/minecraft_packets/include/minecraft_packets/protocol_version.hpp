#pragma once
// Every protocol version the server speaks, named once. Everything that differs by version is
// chosen from a ProtocolVersion: by comparing it with a named version (the built-in relational
// operators of an enum class compare the protocol numbers), or through the two grouping functions
// below, which give the first version of the group sharing packet ids or registry data.

#include <fmt/format.h>

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace minecraft_packets {

// The value of each variant is the protocol number exactly as a client sends it in the handshake.
// 26.4-rc-2 carries a release-candidate number and therefore compares above every other version.
enum class ProtocolVersion : std::int32_t {
    Unsupported = -2,  // a client whose number is not listed
    Any = -1,          // no particular version (a connection before its handshake)
    V1_7_2 = 4,
    V1_7_6 = 5,
    V1_8 = 47,
    V1_9 = 107,
    V1_9_1 = 108,
    V1_9_2 = 109,
    V1_9_3 = 110,
    V1_10 = 210,
    V1_11 = 315,
    V1_11_1 = 316,
    V1_12 = 335,
    V1_12_1 = 338,
    V1_12_2 = 340,
    V1_13 = 393,
    V1_13_1 = 401,
    V1_13_2 = 404,
    V1_14 = 477,
    V1_14_1 = 480,
    V1_14_2 = 485,
    V1_14_3 = 490,
    V1_14_4 = 498,
    V1_15 = 573,
    V1_15_1 = 575,
    V1_15_2 = 578,
    V1_16 = 735,
    V1_16_1 = 736,
    V1_16_2 = 751,
    V1_16_3 = 753,
    V1_16_4 = 754,
    V1_17 = 755,
    V1_17_1 = 756,
    V1_18 = 757,
    V1_18_2 = 758,
    V1_19 = 759,
    V1_19_1 = 760,
    V1_19_3 = 761,
    V1_19_4 = 762,
    V1_20 = 763,
    V1_20_2 = 764,
    V1_20_3 = 765,
    V1_20_5 = 766,
    V1_21 = 767,
    V1_21_2 = 768,
    V1_21_4 = 769,
    V1_21_5 = 770,
    V1_21_6 = 771,
    V1_21_7 = 772,
    V1_21_9 = 773,
    V1_21_11 = 774,
    V26_1 = 775,
    V26_2 = 776,
    V26_3 = 777,
    V26_4 = 0x40000161,
};

inline constexpr ProtocolVersion kOldestVersion = ProtocolVersion::V1_7_2;
inline constexpr ProtocolVersion kNewestVersion = ProtocolVersion::V26_4;

constexpr std::int32_t protocol_number(ProtocolVersion v) noexcept {
    return static_cast<std::int32_t>(v);
}

// The release name ("1.7.2" ... "26.4-rc-2"; "Unsupported" and "Any" for the two markers).
std::string_view release_name(ProtocolVersion v) noexcept;

// The text form used in logs and as the key of per-version data tables: the variant name
// ("V1_21_11", "V26_4", "Unsupported", "Any").
std::string_view version_name(ProtocolVersion v) noexcept;

// The first version of the group whose packet ids apply (both directions). Unsupported and Any
// give Any, whose tables hold only the handshake and the status exchange.
ProtocolVersion packet_id_version_group(ProtocolVersion v) noexcept;

// The first version of the group whose registry data applies; ungrouped versions give themselves.
ProtocolVersion registry_version_group(ProtocolVersion v) noexcept;

// The release names announced as the version of the "core" known pack, in order. Versions
// outside 1.20.5 .. 26.3 get the single name "26.4-rc-2".
std::span<const std::string_view> known_pack_versions(ProtocolVersion v) noexcept;

// The listed version with this protocol number (-2 and -1 included), if any.
std::optional<ProtocolVersion> protocol_version_from_number(std::int32_t number) noexcept;

// Checks a number as received: {unknown, number}. Unknown is false for every listed number,
// -2 and -1 included; the number is handed back unchanged.
std::pair<bool, std::int32_t> is_unknown_protocol_version(std::int32_t number) noexcept;

// Every real version, oldest first (Unsupported and Any are not in it).
std::span<const ProtocolVersion> supported_protocol_versions() noexcept;

std::ostream& operator<<(std::ostream& os, ProtocolVersion v);

}  // namespace minecraft_packets

template <>
struct fmt::formatter<minecraft_packets::ProtocolVersion> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(minecraft_packets::ProtocolVersion v, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(minecraft_packets::version_name(v), ctx);
    }
};
