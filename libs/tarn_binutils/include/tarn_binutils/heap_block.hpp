#pragma once
// What the allocator (glibc on 64-bit machines) holds for a block, for counting memory before it
// is allocated.

#include <cstdint>

namespace tarn {

// What the allocator holds for a block of `n` bytes. In its heap, a chunk: the bytes and an
// 8-byte header, rounded up to 16, at least 32. A chunk from 128 KiB up (the least mapping
// threshold) is mapped by itself when the heap has no free room for it: whole pages holding the
// chunk and 8 bytes more, up to a page more than the chunk alone. Such a block counts as mapped,
// the larger of the two. No bytes are no block: an empty vector allocates none.
std::uint64_t heap_block(std::uint64_t n) noexcept;

}  // namespace tarn
