#include "nbt/tag.hpp"

#include <algorithm>
#include <bit>
#include <stdexcept>

#include "tarn_binutils/keyed_hash.hpp"

namespace nbt {

namespace {

// Keyed per process: a file cannot build names that share a slot (see tarn_binutils/keyed_hash.hpp).
std::size_t name_hash(std::string_view name) noexcept { return static_cast<std::size_t>(tarn::keyed_hash(name)); }

// The table size for `entries` entries: a power of two at least twice their number.
std::size_t table_size(std::size_t entries) noexcept { return std::bit_ceil(2 * entries); }

// Entries beyond this many would not leave the table's size a 32-bit number.
constexpr std::size_t kMaxIndexedEntries = std::size_t{1} << 30;

}  // namespace

std::size_t NbtCompound::index_bytes(std::size_t entries) noexcept {
    return entries <= kIndexThreshold ? 0 : (table_size(entries) + 1) * sizeof(std::uint32_t);
}

std::ptrdiff_t NbtCompound::position(std::string_view name, std::size_t* free_slot) const {
    if (index_) {
        const std::size_t mask = index_[0] - 1;
        const std::uint32_t* slots = index_.get() + 1;
        for (std::size_t slot = name_hash(name) & mask;; slot = (slot + 1) & mask) {
            const std::uint32_t held = slots[slot];
            if (held == 0) {
                if (free_slot) *free_slot = slot;
                return -1;
            }
            if (entries_[held - 1].first == name) return static_cast<std::ptrdiff_t>(held - 1);
        }
    }
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].first == name) return static_cast<std::ptrdiff_t>(i);
    return -1;
}

// Places entry `i` in the first free slot from its name's; the table has room.
void NbtCompound::index_entry(std::size_t i) noexcept {
    const std::size_t mask = index_[0] - 1;
    std::uint32_t* slots = index_.get() + 1;
    std::size_t slot = name_hash(entries_[i].first) & mask;
    while (slots[slot] != 0) slot = (slot + 1) & mask;
    slots[slot] = static_cast<std::uint32_t>(i + 1);
}

// Only mutations build or change the index, so lookups on a shared compound never write. The
// table is never sized for fewer entries than are present: a probe must always reach an empty slot.
void NbtCompound::rebuild_index(std::size_t room) {
    room = std::max(room, entries_.size());
    if (room <= kIndexThreshold) {
        index_.reset();
        return;
    }
    if (room > kMaxIndexedEntries) throw std::length_error("NBT compound with too many entries");
    const std::size_t size = table_size(room);
    // The old table goes first, so that the two are never held together. Should the new one
    // fail to allocate, the compound is left without an index, which lookups do without.
    index_.reset();
    index_ = std::make_unique<std::uint32_t[]>(size + 1);  // zeroed: every slot empty
    index_[0] = static_cast<std::uint32_t>(size);
    for (std::size_t i = 0; i < entries_.size(); ++i) index_entry(i);
}

void NbtCompound::rebuild_index() { rebuild_index(entries_.size()); }

NbtCompound::NbtCompound(const NbtCompound& other) : entries_(other.entries_) { rebuild_index(); }

NbtCompound& NbtCompound::operator=(const NbtCompound& other) {
    if (this != &other) *this = NbtCompound(other);
    return *this;
}

void NbtCompound::reserve(std::size_t n) {
    entries_.reserve(n);
    // Below the present entries, for those: a compound left without its index (its rebuild ran
    // out of memory) gets one that holds them all.
    n = std::max(n, entries_.size());
    if (n > kIndexThreshold && (!index_ || 2 * n > index_[0])) rebuild_index(n);
}

NbtTag& NbtCompound::insert(std::string name, NbtTag value) {
    std::size_t free_slot = 0;
    auto i = position(name, &free_slot);
    if (i >= 0) {
        auto& slot = entries_[static_cast<std::size_t>(i)].second;
        slot = std::move(value);
        return slot;
    }
    entries_.emplace_back(std::move(name), std::move(value));
    // Past the threshold, and whenever the table would be more than half full, it is built anew
    // at twice the size; otherwise the new entry takes the free slot its name's probe ended at.
    if (index_ ? 2 * entries_.size() > index_[0] : entries_.size() > kIndexThreshold)
        rebuild_index();
    else if (index_)
        index_[free_slot + 1] = static_cast<std::uint32_t>(entries_.size());
    return entries_.back().second;
}

bool NbtCompound::erase(std::string_view name) {
    auto i = position(name);
    if (i < 0) return false;
    entries_.erase(entries_.begin() + i);
    rebuild_index();
    return true;
}

std::optional<NbtTag> NbtCompound::swap_remove(std::string_view name) {
    auto i = position(name);
    if (i < 0) return std::nullopt;
    auto& slot = entries_[static_cast<std::size_t>(i)];
    std::optional<NbtTag> value(std::move(slot.second));
    if (static_cast<std::size_t>(i) + 1 != entries_.size()) slot = std::move(entries_.back());
    entries_.pop_back();
    rebuild_index();
    return value;
}

}  // namespace nbt
