#pragma once
// Block positions packed into one long: x in the top 26 bits, z in the next 26, y in the low 12.

#include <cmath>
#include <cstdint>
#include <limits>

namespace minecraft_packets::detail {

inline std::int64_t pack_block_position(std::int64_t x, std::int64_t y, std::int64_t z) noexcept {
    const auto ux = static_cast<std::uint64_t>(x);
    const auto uy = static_cast<std::uint64_t>(y);
    const auto uz = static_cast<std::uint64_t>(z);
    return static_cast<std::int64_t>((ux << 38) | ((uz & 0x3FFFFFF) << 12) | (uy & 0xFFF));
}

// Truncation toward zero, saturating at the limits of the 64-bit range; not-a-number gives 0.
inline std::int64_t saturating_i64(double v) noexcept {
    if (std::isnan(v)) return 0;
    if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

inline std::int64_t pack_position(double x, double y, double z) noexcept {
    return pack_block_position(saturating_i64(x), saturating_i64(y), saturating_i64(z));
}

}  // namespace minecraft_packets::detail
