#pragma once
// A UUID: 16 bytes in the standard big-endian order.

#include <fmt/format.h>

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tarn_binutils/result.hpp"

namespace tarn {

struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    // From the two 64-bit halves (most significant first), as Java's UUID holds them.
    static constexpr Uuid from_u64_pair(std::uint64_t most, std::uint64_t least) noexcept {
        Uuid u;
        for (int i = 0; i < 8; ++i) {
            u.bytes[i] = static_cast<std::uint8_t>(most >> (56 - 8 * i));
            u.bytes[8 + i] = static_cast<std::uint8_t>(least >> (56 - 8 * i));
        }
        return u;
    }
    static constexpr Uuid nil() noexcept { return Uuid{}; }

    // Parses 32 hexadecimal digits, with or without the four hyphens of the 8-4-4-4-12 form.
    // Upper- and lower-case digits are accepted; anything else gives nothing.
    static std::optional<Uuid> parse(std::string_view text) noexcept;
    // Parses any of the four standard text forms: 32 hexadecimal digits, the hyphenated
    // 8-4-4-4-12 form, that form in braces, or that form after "urn:uuid:" (the prefix in either
    // letter case). Digits in either case. A failure says what is wrong and where.
    static Result<Uuid, std::string> parse_text(std::string_view text);

    // Name-based (version 3, MD5) UUID of the given bytes, without a namespace.
    static Uuid name_based_md5(std::string_view name) noexcept;
    // The offline identity of a player: the name-based UUID of "OfflinePlayer:" + name.
    static Uuid offline_player(std::string_view name);
    // A random (version 4) UUID from the system's secure random source.
    static Uuid random_v4() noexcept;

    constexpr std::uint64_t most_significant() const noexcept { return half(0); }
    constexpr std::uint64_t least_significant() const noexcept { return half(8); }
    constexpr bool is_nil() const noexcept {
        for (auto b : bytes)
            if (b != 0) return false;
        return true;
    }
    constexpr int version() const noexcept { return bytes[6] >> 4; }

    // 36 characters: lower-case digits grouped 8-4-4-4-12 with hyphens.
    std::string to_string() const;
    // 32 characters: the same digits without hyphens.
    std::string to_compact_string() const;
    // Writes the 36 (hyphenated) or 32 (compact) characters to `dst` without allocating.
    void format_hyphenated(char (&dst)[36]) const noexcept;
    void format_compact(char (&dst)[32]) const noexcept;

    friend constexpr bool operator==(const Uuid&, const Uuid&) = default;
    friend constexpr auto operator<=>(const Uuid&, const Uuid&) = default;

private:
    constexpr std::uint64_t half(int start) const noexcept {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v = (v << 8) | bytes[start + i];
        return v;
    }
};

}  // namespace tarn

// "{}" gives the hyphenated form.
template <>
struct fmt::formatter<tarn::Uuid> : fmt::formatter<std::string_view> {
    auto format(const tarn::Uuid& u, fmt::format_context& ctx) const {
        char buf[36];
        u.format_hyphenated(buf);
        return fmt::formatter<std::string_view>::format(std::string_view(buf, 36), ctx);
    }
};

template <>
struct std::hash<tarn::Uuid> {
    std::size_t operator()(const tarn::Uuid& u) const noexcept {
        return std::hash<std::uint64_t>{}(u.most_significant() ^ (u.least_significant() * 0x9E3779B97F4A7C15ull));
    }
};
