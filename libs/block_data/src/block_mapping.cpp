/*
 * Turns a protocol number into its decoded block mapping. find_table binary-searches
 * version_tables for the protocol's table index. decode_mapping inflates that table, turns its
 * stored differences back into ids in place, reads them with read_u16_table and checks the length
 * against registry_state_count. load_block_mapping decodes anew on every call, while
 * shared_block_mapping keeps one decoded mapping per table index behind a mutex.
 */
#include "block_data/block_mapping.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "embedded_tables.hpp"
#include "inflate.hpp"

namespace block_data {

namespace {

using tarn::BinutilsError;
using tarn::ByteReader;

// Binary search, relying on version_tables being sorted by protocol. An exact match is required,
// so a protocol between two entries gets null.
const embedded::VersionTable* find_table(std::int32_t protocol) noexcept {
    auto versions = embedded::version_tables;
    auto it = std::lower_bound(versions.begin(), versions.end(), protocol,
                               [](const embedded::VersionTable& v, std::int32_t p) { return v.protocol < p; });
    return it != versions.end() && it->protocol == protocol ? &*it : nullptr;
}

tarn::Result<BlockMapping, BinutilsError> decode_mapping(std::size_t index) {
    std::vector<std::uint8_t> table = TARN_TRY(detail::inflate_table(embedded::mapping_tables[index]));
    ByteReader reader(table);
    (void)TARN_TRY(reader.read_length());
    // The ids are stored as differences to their predecessor; turn them back into ids.
    std::uint16_t id = 0;
    // Starts after the VarInt count and undoes the differences two bytes at a time; a trailing odd
    // byte is left for read_u16_table to reject.
    for (std::size_t i = reader.pos(); i + 1 < table.size(); i += 2) {
        // The 16-bit sum wraps modulo 2^16. For example, stored values 0, 1 and 0xFFFF give the
        // ids 0, 1 and 0.
        id = static_cast<std::uint16_t>(id + ((table[i] << 8) | table[i + 1]));
        table[i] = static_cast<std::uint8_t>(id >> 8);
        table[i + 1] = static_cast<std::uint8_t>(id);
    }
    // Rewinds so read_u16_table reads the count again along with the restored ids.
    reader.set_pos(0);
    BlockMapping mapping = TARN_TRY(read_u16_table(reader));
    if (mapping.size() != embedded::registry_state_count) {
        return tarn::unexpected(BinutilsError::io(tarn::IoError{
            tarn::IoErrorKind::InvalidData, fmt::format("damaged embedded block data: a mapping of {} ids for {} states",
                                                        mapping.size(), embedded::registry_state_count)}));
    }
    return mapping;
}

}  // namespace

tarn::Result<std::vector<std::uint16_t>, BinutilsError> read_u16_table(ByteReader& reader) {
    std::size_t count = TARN_TRY(reader.read_length());
    // Dividing the remaining bytes avoids the overflow that `count * 2` could reach. For example,
    // a count of 5 with 9 bytes left gives 4 < 5, which is reported as end of input.
    if (reader.remaining() / 2 < count) {
        // Reading value by value would fail on the first value without two bytes, at the end.
        reader.set_pos(reader.len());
        return tarn::unexpected(BinutilsError::unexpected_eof());
    }
    std::span<const std::uint8_t> bytes = TARN_TRY(reader.read_bytes(count * 2));
    std::vector<std::uint16_t> values(count);
    for (std::size_t i = 0; i < count; ++i) {
        values[i] = static_cast<std::uint16_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
    }
    return values;
}

bool has_block_mapping(std::int32_t protocol) noexcept { return find_table(protocol) != nullptr; }

tarn::Result<std::optional<BlockMapping>, BinutilsError> load_block_mapping(std::int32_t protocol) {
    const embedded::VersionTable* version = find_table(protocol);
    if (version == nullptr) return std::optional<BlockMapping>{};
    BlockMapping mapping = TARN_TRY(decode_mapping(version->table));
    return std::optional<BlockMapping>{std::move(mapping)};
}

tarn::Result<std::shared_ptr<const BlockMapping>, BinutilsError> shared_block_mapping(std::int32_t protocol) {
    const embedded::VersionTable* version = find_table(protocol);
    if (version == nullptr) return std::shared_ptr<const BlockMapping>{};
    static std::mutex mutex;
    // Both statics are initialised once, thread-safely. There is one slot per table index, so
    // protocols that share a table share the mapping.
    static std::vector<std::shared_ptr<const BlockMapping>> decoded(embedded::mapping_tables.size());
    // The lock is held during decoding, so concurrent first callers wait instead of decoding
    // twice.
    std::lock_guard lock(mutex);
    std::shared_ptr<const BlockMapping>& slot = decoded[version->table];
    // A failed decode returns before assigning, so the slot stays empty and a later call tries
    // again.
    if (!slot) slot = std::make_shared<const BlockMapping>(TARN_TRY(decode_mapping(version->table)));
    return slot;
}

}  // namespace block_data
