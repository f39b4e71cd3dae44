/*
 * Answers questions about protocol versions from the rows of version_table. Names, group versions
 * and known-pack lists come from row_of for a given version. Number lookups go through find_row,
 * which yields null when no row has that number.
 */
#include "minecraft_packets/protocol_version.hpp"

#include <ostream>

#include "version_table.hpp"

namespace minecraft_packets {

using version_table::find_row;
using version_table::row_of;

std::string_view release_name(ProtocolVersion v) noexcept { return row_of(v).release; }

std::string_view version_name(ProtocolVersion v) noexcept { return row_of(v).name; }

ProtocolVersion packet_id_version_group(ProtocolVersion v) noexcept {
    return row_of(v).packet_id_group;
}

ProtocolVersion registry_version_group(ProtocolVersion v) noexcept {
    return row_of(v).registry_group;
}

std::span<const std::string_view> known_pack_versions(ProtocolVersion v) noexcept {
    return row_of(v).known_packs;
}

// A number without a row gives nullopt rather than an error.
std::optional<ProtocolVersion> protocol_version_from_number(std::int32_t number) noexcept {
    if (const auto* row = find_row(number)) return row->version;
    return std::nullopt;
}

// The number is echoed back beside the unknown flag; an unlisted 9999 gives {true, 9999}.
std::pair<bool, std::int32_t> is_unknown_protocol_version(std::int32_t number) noexcept {
    return {find_row(number) == nullptr, number};
}

std::span<const ProtocolVersion> supported_protocol_versions() noexcept { return version_table::kSupported; }

std::ostream& operator<<(std::ostream& os, ProtocolVersion v) { return os << version_name(v); }

}  // namespace minecraft_packets
