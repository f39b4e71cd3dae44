#include "block_data/block_state_registry.hpp"

#include <algorithm>

#include "embedded_tables.hpp"
#include "inflate.hpp"

namespace block_data {

namespace {

using tarn::BinutilsError;
using tarn::ByteReader;

// Reserves room for at most as many elements as the unread input could still hold, so that a
// damaged count cannot make us allocate more than the input's size.
template <class T>
void reserve_for(std::vector<T>& v, std::size_t count, const ByteReader& reader, std::size_t min_bytes_each) {
    v.reserve(std::min(count, reader.remaining() / min_bytes_each));
}

// The length of the Unicode white-space character that starts `s` (UTF-8), or 0.
std::size_t white_space_prefix(std::string_view s) noexcept {
    if (s.empty()) return 0;
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = b(0);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (c == 0xC2 && s.size() >= 2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;  // U+0085, U+00A0
    if (s.size() < 3) return 0;
    if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
    if (c == 0xE2 && b(1) == 0x80 &&
        ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF)) {
        return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
    }
    if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
    return 0;
}

// The length of the Unicode white-space character that ends `s`, or 0.
std::size_t white_space_suffix(std::string_view s) noexcept {
    for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
        if (white_space_prefix(s.substr(s.size() - len)) == len) return len;
    }
    return 0;
}

std::string_view trim(std::string_view s) noexcept {
    while (std::size_t n = white_space_prefix(s)) s.remove_prefix(n);
    while (std::size_t n = white_space_suffix(s)) s.remove_suffix(n);
    return s;
}

using Property = std::pair<std::string_view, std::string_view>;

// Calls `part(text)` for each part of a property text between its commas, in order, until it gives
// false; gives false then, else true.
template <class F>
bool each_part(std::string_view properties, F&& part) {
    for (;;) {
        const std::size_t comma = properties.find(',');
        if (!part(properties.substr(0, comma))) return false;
        if (comma == std::string_view::npos) return true;
        properties.remove_prefix(comma + 1);
    }
}

// Whether the state has exactly these properties; `wanted` is sorted by name, names unique, as
// the state's are.
bool has_exactly(const RegistryState& state, const std::vector<Property>& wanted) noexcept {
    if (state.properties.size() != wanted.size()) return false;
    for (std::size_t i = 0; i < wanted.size(); ++i)
        if (state.properties[i].first != wanted[i].first || state.properties[i].second != wanted[i].second) return false;
    return true;
}

}  // namespace

std::size_t BlockStateRegistry::state_count() const noexcept {
    std::size_t n = 0;
    for (const auto& block : blocks) n += block.states.size();
    return n;
}

const RegistryBlock* BlockStateRegistry::find_block(std::string_view name) const noexcept {
    if (by_name.size() != blocks.size()) {
        auto it = std::find_if(blocks.begin(), blocks.end(), [&](const RegistryBlock& b) { return b.name == name; });
        return it == blocks.end() ? nullptr : &*it;
    }
    auto it = std::lower_bound(by_name.begin(), by_name.end(), name,
                               [&](std::uint32_t i, std::string_view n) { return std::string_view(blocks[i].name) < n; });
    return it != by_name.end() && blocks[*it].name == name ? &blocks[*it] : nullptr;
}

tarn::Result<BlockStateRegistry, BinutilsError> decode_block_state_registry(ByteReader& reader) {
    BlockStateRegistry registry;
    std::size_t block_count = TARN_TRY(reader.read_length());
    // A block takes at least a name length, a state count and a three-byte default state.
    reserve_for(registry.blocks, block_count, reader, 5);
    for (std::size_t b = 0; b < block_count; ++b) {
        RegistryBlock& block = registry.blocks.emplace_back();
        block.name = TARN_TRY(reader.read_length_prefixed_string());
        std::size_t state_count = TARN_TRY(reader.read_length());
        reserve_for(block.states, state_count, reader, 4);
        for (std::size_t s = 0; s < state_count; ++s) {
            RegistryState& state = block.states.emplace_back();
            state.internal_id = TARN_TRY(reader.read_u16());
            state.flags = TARN_TRY(reader.read_u8());
            std::size_t property_count = TARN_TRY(reader.read_length());
            reserve_for(state.properties, property_count, reader, 2);
            for (std::size_t p = 0; p < property_count; ++p) {
                std::string name = TARN_TRY(reader.read_length_prefixed_string());
                std::string value = TARN_TRY(reader.read_length_prefixed_string());
                state.properties.emplace_back(std::move(name), std::move(value));
            }
        }
        block.default_state.internal_id = TARN_TRY(reader.read_u16());
        block.default_state.flags = TARN_TRY(reader.read_u8());
    }
    registry.by_name.resize(registry.blocks.size());
    for (std::size_t i = 0; i < registry.blocks.size(); ++i) registry.by_name[i] = static_cast<std::uint32_t>(i);
    std::stable_sort(registry.by_name.begin(), registry.by_name.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return registry.blocks[a].name < registry.blocks[b].name; });
    return registry;
}

tarn::Result<BlockStateRegistry, BinutilsError> decode_block_state_registry() {
    std::vector<std::uint8_t> table = TARN_TRY(detail::inflate_table(embedded::registry_table));
    ByteReader reader(table);
    return decode_block_state_registry(reader);
}

tarn::Result<BlockStateInfo, BlockStateLookupError> resolve_block_state(const BlockStateRegistry& registry,
                                                                        std::string_view text) {
    using Kind = BlockStateLookupError::Kind;
    std::string_view name = text;
    std::string_view properties;

    if (std::size_t open = text.find('['); open != std::string_view::npos) {
        if (open + 1 == text.size() || text.back() != ']') {
            return tarn::unexpected(BlockStateLookupError{Kind::Malformed, {}});
        }
        name = text.substr(0, open);
        properties = text.substr(open + 1, text.size() - open - 2);
    }
    // Each part must hold "=" (an empty part, a trailing one included, does not).
    std::size_t parts = 0;
    std::string_view missing;
    if (!properties.empty() && !each_part(properties, [&](std::string_view part) {
            ++parts;
            missing = part;
            return part.find('=') != std::string_view::npos;
        })) {
        return tarn::unexpected(BlockStateLookupError{Kind::MissingValue, std::string(missing)});
    }

    const RegistryBlock* block = registry.find_block(name);
    if (!block) return tarn::unexpected(BlockStateLookupError{Kind::NoSuchBlock, std::string(name)});
    if (properties.empty()) return block->default_state;

    // The trimmed pairs, sorted by name as a state's are; of a name given twice the last value
    // counts.
    std::vector<Property> wanted;
    wanted.reserve(parts);
    each_part(properties, [&](std::string_view part) {
        const std::size_t eq = part.find('=');
        wanted.emplace_back(trim(part.substr(0, eq)), trim(part.substr(eq + 1)));
        return true;
    });
    std::stable_sort(wanted.begin(), wanted.end(), [](const Property& a, const Property& b) { return a.first < b.first; });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < wanted.size(); ++i)
        if (i + 1 == wanted.size() || wanted[i + 1].first != wanted[i].first) wanted[kept++] = wanted[i];
    wanted.resize(kept);

    for (const RegistryState& state : block->states) {
        if (has_exactly(state, wanted)) return BlockStateInfo{state.internal_id, state.flags};
    }
    return tarn::unexpected(BlockStateLookupError{Kind::NoMatchingState, std::string(name)});
}

}  // namespace block_data
