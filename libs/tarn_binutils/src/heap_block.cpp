#include "tarn_binutils/heap_block.hpp"

#include <unistd.h>

#include <algorithm>

namespace tarn {

std::uint64_t heap_block(std::uint64_t n) noexcept {
    constexpr std::uint64_t kLeastMappingThreshold = std::uint64_t{128} << 10;
    if (n == 0) return 0;
    const std::uint64_t chunk = std::max<std::uint64_t>(32, (n + 8 + 15) & ~std::uint64_t{15});
    // The allocator compares the chunk, not the bytes asked for, with its threshold.
    if (chunk < kLeastMappingThreshold) return chunk;
    static const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    return (chunk + 8 + page - 1) / page * page;
}

}  // namespace tarn
