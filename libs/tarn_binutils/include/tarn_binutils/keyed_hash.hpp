#pragma once
// A string hash that input cannot aim: SipHash-1-3 under a 128-bit key drawn from the operating
// system once per process. A fixed, public hash such as std::hash lets a file's author build names
// that all land in one slot of a table (libstdc++'s can be inverted block by block), so inserting
// n of them costs n^2 probes; under a secret key, where a name lands cannot be chosen. Every table
// keyed by text from a file or a client hashes with it.
//
// On names of up to 20 bytes it takes some 7 ns more than std::hash. (OpenSSL has SipHash only as
// an EVP_MAC, whose context per call would cost more than hashing a short name.)

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tarn {

struct SipKey {
    std::uint64_t k0 = 0;
    std::uint64_t k1 = 0;
};

namespace keyed_hash_detail {

inline void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) noexcept {
    v0 += v1, v1 = std::rotl(v1, 13), v1 ^= v0, v0 = std::rotl(v0, 32);
    v2 += v3, v3 = std::rotl(v3, 16), v3 ^= v2;
    v0 += v3, v3 = std::rotl(v3, 21), v3 ^= v0;
    v2 += v1, v1 = std::rotl(v1, 17), v1 ^= v2, v2 = std::rotl(v2, 32);
}

// The 8 bytes at `p` as a little-endian number.
inline std::uint64_t load8(const char* p) noexcept {
    std::uint64_t m;
    std::memcpy(&m, p, 8);
    if constexpr (std::endian::native == std::endian::big) m = __builtin_bswap64(m);
    return m;
}

// The last `n` (below 8) of the `size` bytes that end at `end`, little-endian.
inline std::uint64_t load_tail(const char* end, std::size_t n, std::size_t size) noexcept {
    if (n == 0) return 0;
    if (size >= 8) return load8(end - 8) >> (8 * (8 - n));  // one load, the bytes before dropped
    const char* const start = end - n;
    std::uint64_t m = 0;
    for (std::size_t i = 0; i < n; ++i) m |= std::uint64_t{static_cast<unsigned char>(start[i])} << (8 * i);
    return m;
}

}  // namespace keyed_hash_detail

// SipHash with `C` rounds per 8-byte block and `D` finishing rounds, under `key`.
template <int C, int D>
std::uint64_t sip_hash(SipKey key, std::string_view bytes) noexcept {
    using namespace keyed_hash_detail;
    std::uint64_t v0 = key.k0 ^ 0x736f6d6570736575ull, v1 = key.k1 ^ 0x646f72616e646f6dull;
    std::uint64_t v2 = key.k0 ^ 0x6c7967656e657261ull, v3 = key.k1 ^ 0x7465646279746573ull;
    const auto absorb = [&](std::uint64_t m) {
        v3 ^= m;
        for (int i = 0; i < C; ++i) sip_round(v0, v1, v2, v3);
        v0 ^= m;
    };
    const char* p = bytes.data();
    const char* const end = p + bytes.size() / 8 * 8;
    for (; p != end; p += 8) absorb(load8(p));
    absorb((std::uint64_t{bytes.size()} << 56) | load_tail(bytes.data() + bytes.size(), bytes.size() % 8, bytes.size()));
    v2 ^= 0xFF;
    for (int i = 0; i < D; ++i) sip_round(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

// A key from the operating system's random source.
SipKey draw_hash_key() noexcept;

// This process's key, drawn on first use.
inline const SipKey& process_hash_key() noexcept {
    static const SipKey key = draw_hash_key();
    return key;
}

// SipHash-1-3 of `text` under this process's key.
inline std::uint64_t keyed_hash(std::string_view text) noexcept { return sip_hash<1, 3>(process_hash_key(), text); }

}  // namespace tarn
