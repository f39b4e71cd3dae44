// NBT from a file or a packet: plain, zlib or gzip (the reader tells them apart by their first
// bytes). The first input byte chooses the reader's options; a tag that reads is written back,
// and without dynamic lists read again and written again, and both writings must be the same
// bytes (bytes rather than tags, since a NaN float never equals itself).

#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "nbt/reader.hpp"
#include "nbt/writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const nbt::NbtOptions options{(data[0] & 1) != 0, (data[0] & 2) != 0};
    // Well below the defaults, so that a small compressed input cannot spend the run's time and
    // memory on one read; the limits themselves are what is exercised.
    const nbt::ReadLimits limits{1u << 16, 16u << 20};
    auto tag = nbt::read_nbt_bytes(std::span<const std::uint8_t>(data + 1, size - 1), options, limits);
    if (!tag) return 0;

    std::vector<std::uint8_t> written;
    if (!nbt::write_nbt(written, *tag, options)) return 0;  // e.g. a mixed list without dynamic lists
    // With dynamic lists the form is ambiguous by design: a compound whose only entry is named ""
    // inside a list reads as the value it seems to wrap, but a list of compounds is written without
    // wrapping, so such data changes on every trip (as it does for the game's own codec).
    if (options.dynamic_lists) return 0;
    auto again = nbt::read_nbt_bytes(written, options, limits);
    if (!again) std::abort();
    std::vector<std::uint8_t> rewritten;
    if (!nbt::write_nbt(rewritten, *again, options) || rewritten != written) std::abort();
    return 0;
}
