#include "server_state/shared_frames.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>

namespace vellorin::server_state {
namespace {

// What keeping a frame costs besides its bytes: the frame record, its counted reference and its
// entry in the look-up by content.
constexpr std::size_t kFrameOverhead = sizeof(net::EncodedFrame) + 96;
// A position of a sequence.
constexpr std::size_t kSlot = sizeof(std::shared_ptr<const net::EncodedFrame>);

std::uint64_t content_hash(const net::EncodedFrame& frame) {
    const auto head = frame.head();
    return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(head.data()), head.size()));
}

bool same_bytes(const net::EncodedFrame& a, const net::EncodedFrame& b) {
    const auto x = a.head();
    const auto y = b.head();
    return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size()) == 0;
}

}  // namespace

SharedFrames::Sequence& SharedFrames::sequence(const Key& key) {
    std::lock_guard lock(mutex_);
    auto& sequence = sequences_[key];
    if (!sequence) sequence = std::make_unique<Sequence>();
    return *sequence;
}

std::shared_ptr<const net::EncodedFrame> SharedFrames::find(Sequence& sequence, std::size_t position) const {
    std::lock_guard lock(mutex_);
    return position < sequence.frames_.size() ? sequence.frames_[position] : nullptr;
}

std::shared_ptr<const net::EncodedFrame> SharedFrames::keep(Sequence& sequence, std::size_t position,
                                                            net::EncodedFrame frame) {
    std::lock_guard lock(mutex_);
    auto& slots = sequence.frames_;
    if (position < slots.size() && slots[position]) return slots[position];
    const std::size_t slots_cost = position < slots.size() ? 0 : (position + 1 - slots.size()) * kSlot;

    // Bytes kept under another key (another version whose frames come out the same) are shared.
    // Frames with a tail are small heads of bytes kept elsewhere: not worth looking up.
    std::optional<std::uint64_t> hash;
    if (frame.tail.empty()) {
        hash = content_hash(frame);
        auto [first, last] = by_content_.equal_range(*hash);
        for (auto it = first; it != last; ++it) {
            if (!same_bytes(*it->second, frame)) continue;
            if (held_ + slots_cost > budget_) return it->second;
            if (slots_cost) slots.resize(position + 1);
            held_ += slots_cost;
            return slots[position] = it->second;
        }
    }

    frame.bytes.shrink_to_fit();
    const std::size_t cost = frame.bytes.capacity() + kFrameOverhead + slots_cost;
    auto made = std::make_shared<const net::EncodedFrame>(std::move(frame));
    if (held_ + cost > budget_) return made;
    if (slots_cost) slots.resize(position + 1);
    held_ += cost;
    ++kept_;
    if (hash) by_content_.emplace(*hash, made);
    return slots[position] = std::move(made);
}

namespace {

// A look-up key for a body: its size, its ends and the compression; bodies with the same key are
// told apart by their bytes.
std::uint64_t alike_key(std::span<const std::uint8_t> body, const net::CompressionSettings& compression) {
    constexpr std::size_t kEnds = 256;
    const auto text = [](std::span<const std::uint8_t> b) {
        return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
    };
    const std::size_t n = std::min(body.size(), kEnds);
    std::uint64_t h = std::hash<std::string_view>{}(text(body.first(n))) ^ (std::hash<std::string_view>{}(text(body.last(n))) << 1);
    h ^= body.size() * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<std::uint64_t>(compression.threshold) * 0xC2B2AE3D27D4EB4Full;
    h ^= static_cast<std::uint64_t>(compression.level + 2) << 56;
    return h;
}

}  // namespace

std::shared_ptr<const net::EncodedFrame> SharedFrames::frame_alike(std::span<const std::uint8_t> body,
                                                                   const net::CompressionSettings& compression,
                                                                   std::size_t& work) {
    const std::uint64_t key = alike_key(body, compression);
    auto find = [&]() -> std::shared_ptr<const net::EncodedFrame> {
        auto [first, last] = alike_.equal_range(key);
        for (auto it = first; it != last; ++it) {
            const Alike& a = it->second;
            if (a.compression == compression && a.body.size() == body.size() &&
                std::memcmp(a.body.data(), body.data(), body.size()) == 0)
                return a.frame;
        }
        return nullptr;
    };
    {
        std::lock_guard lock(mutex_);
        if (auto found = find()) return found;
    }
    net::EncodedFrame frame;
    const std::size_t body_start = net::begin_frame(frame.bytes);
    frame.bytes.insert(frame.bytes.end(), body.begin(), body.end());
    auto framed = net::end_frame(frame.bytes, body_start, compression);
    if (!framed) return nullptr;
    work += net::output_work(body.size(), !framed->tail_apart);
    frame.start = framed->offset;
    frame.bytes.shrink_to_fit();

    std::lock_guard lock(mutex_);
    if (auto found = find()) return found;
    auto made = std::make_shared<const net::EncodedFrame>(std::move(frame));
    const std::size_t cost = body.size() + made->bytes.capacity() + 2 * kFrameOverhead;
    if (held_ + cost > budget_) return made;
    held_ += cost;
    ++kept_;
    alike_.emplace(key, Alike{compression, std::vector<std::uint8_t>(body.begin(), body.end()), made});
    return made;
}

bool SharedFrames::first_notice(std::int32_t x, std::int32_t z) {
    std::lock_guard lock(mutex_);
    return noticed_.emplace(x, z).second;
}

std::size_t SharedFrames::held_bytes() const {
    std::lock_guard lock(mutex_);
    return held_;
}

std::size_t SharedFrames::kept_frames() const {
    std::lock_guard lock(mutex_);
    return kept_;
}

}  // namespace vellorin::server_state
