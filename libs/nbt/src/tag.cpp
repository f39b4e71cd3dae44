#include "nbt/tag.hpp"

namespace nbt {

std::ptrdiff_t NbtCompound::position(std::string_view name) const {
    if (index_) {
        auto it = index_->find(name);
        return it == index_->end() ? -1 : static_cast<std::ptrdiff_t>(it->second);
    }
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].first == name) return static_cast<std::ptrdiff_t>(i);
    return -1;
}

// Only mutations build or change the index, so lookups on a shared compound never write.
void NbtCompound::rebuild_index() {
    if (entries_.size() <= kIndexThreshold) {
        index_.reset();
        return;
    }
    auto index = std::make_unique<Index>();
    index->reserve(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) index->emplace(entries_[i].first, i);
    index_ = std::move(index);
}

NbtCompound::NbtCompound(const NbtCompound& other) : entries_(other.entries_) { rebuild_index(); }

NbtCompound& NbtCompound::operator=(const NbtCompound& other) {
    if (this != &other) {
        entries_ = other.entries_;
        rebuild_index();
    }
    return *this;
}

NbtTag& NbtCompound::insert(std::string name, NbtTag value) {
    auto i = position(name);
    if (i >= 0) {
        auto& slot = entries_[static_cast<std::size_t>(i)].second;
        slot = std::move(value);
        return slot;
    }
    if (index_) index_->emplace(name, entries_.size());
    entries_.emplace_back(std::move(name), std::move(value));
    if (!index_ && entries_.size() > kIndexThreshold) rebuild_index();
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
