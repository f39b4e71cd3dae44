#pragma once
// Names that a file's author can aim at a table hashed with libstdc++'s std::hash, built as such an
// author would: the 64-bit hash (_Hash_bytes, a murmur variant with the seed 0xc70f6907) mixes each
// 8-byte block into its state invertibly, so the last block of a name can be solved for any final
// hash.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::testing {

namespace aimed_detail {

constexpr std::uint64_t kMul = (std::uint64_t{0xc6a4a793} << 32) + 0x5bd1e995;
constexpr std::uint64_t kSeed = 0xc70f6907;

constexpr std::uint64_t inverse(std::uint64_t odd) {
    std::uint64_t x = odd;
    for (int i = 0; i < 6; ++i) x *= 2 - odd * x;
    return x;
}
constexpr std::uint64_t kInverse = inverse(kMul);
// x ^ (x >> 47) is its own inverse: 47 is more than half of 64.
constexpr std::uint64_t shift_mix(std::uint64_t v) { return v ^ (v >> 47); }

constexpr std::uint64_t kLowBits = 0x0101010101010101, kHighBits = 0x8080808080808080;

// Whether each byte of `block` is from 1 to 127.
constexpr bool ascii(std::uint64_t block) {
    return (block & kHighBits) == 0 && ((block - kLowBits) & ~block & kHighBits) == 0;
}

// The hash's state after `blocks`, for a name of `length` bytes.
inline std::uint64_t state_after(const std::vector<std::uint64_t>& blocks, std::size_t length) {
    std::uint64_t state = kSeed ^ (length * kMul);
    for (std::uint64_t block : blocks) state = (state ^ shift_mix(block * kMul) * kMul) * kMul;
    return state;
}

// The last block that takes the hash from `state` to `target`.
constexpr std::uint64_t last_block(std::uint64_t state, std::uint64_t target) {
    const std::uint64_t after = shift_mix(shift_mix(target) * kInverse);  // the state after the last block
    return shift_mix(((after * kInverse) ^ state) * kInverse) * kInverse;
}

}  // namespace aimed_detail

// `n` distinct names of `length` bytes (a multiple of 8, at least 16), of bytes 1 to 127 (valid
// modified UTF-8). Aimed: std::hash of each agrees with one value in the bits of `mask` (all of
// them for names whose whole hash is equal); else random, for a control of the same shape.
inline std::vector<std::string> aimed_names(std::size_t n, std::size_t length, std::uint64_t mask, bool aimed,
                                            std::uint64_t seed = 1) {
    using namespace aimed_detail;
    std::mt19937_64 random(seed);
    const auto block = [&] { return (random() & ~kHighBits) | kLowBits; };  // bytes from 1 to 127
    const std::uint64_t target = random();
    std::set<std::string> seen;
    std::vector<std::string> names;
    std::vector<std::uint64_t> blocks(length / 8);
    while (names.size() < n) {
        std::generate(blocks.begin(), blocks.end(), block);
        if (aimed) {
            // The last block is solved for: for a whole hash from each new prefix, for some bits of
            // it from each new value of the others.
            blocks.pop_back();
            const std::uint64_t state = state_after(blocks, length);
            std::uint64_t last = last_block(state, target);
            for (int tries = 0; !ascii(last) && mask != ~std::uint64_t{0} && tries < 100000; ++tries)
                last = last_block(state, (target & mask) | (random() & ~mask));
            blocks.push_back(last);
            if (!ascii(last)) continue;
        }
        std::string name(length, '\0');
        std::memcpy(name.data(), blocks.data(), length);
        if (aimed && ((std::hash<std::string_view>{}(name) ^ target) & mask) != 0) return {};  // not libstdc++'s hash
        if (seen.insert(name).second) names.push_back(std::move(name));
    }
    return names;
}

}  // namespace tarn::testing
