// What building a chunk column's frame holds at once, measured by this program's operator new
// (tarn_binutils/testing/counted_new.hpp): block entities that together take many frames' worth are neither converted
// nor held beyond what one frame can carry.
#include <gtest/gtest.h>

#include <optional>
#include <variant>

#include "block_data/block_state_registry.hpp"
#include "handlers/play/send_chunks_circularly.hpp"
#include "server/outgoing_queue.hpp"
#include "tarn_binutils/testing/counted_new.hpp"
#include "tarn_binutils/testing/silence_log.hpp"
#include "tarn_structures/testing/schematic_file.hpp"
#include "tarn_structures/world_loading.hpp"

namespace {

using namespace vellorin;
using minecraft_packets::ProtocolVersion;
using nbt::NbtCompound;
using nbt::NbtTag;

constexpr std::size_t kMiB = 1024 * 1024;

// One column of stone holding `entities` (as a schematic lists them), loaded as a schematic is;
// `kept` of them stay.
std::shared_ptr<const tarn::structures::World> world_of(nbt::NbtList entities, std::size_t kept) {
    NbtCompound root = tarn::structures::testing::stone_cube_keys();
    root.insert("BlockEntities", NbtTag(std::move(entities)));
    auto registry = block_data::decode_block_state_registry();
    EXPECT_TRUE(registry);
    auto loaded = tarn::structures::loaded_schematic_from(NbtTag(std::move(root)), *registry);
    EXPECT_TRUE(loaded);
    EXPECT_EQ(loaded->block_entities.size(), kept);
    auto world = tarn::structures::build_world(std::move(*loaded));
    EXPECT_TRUE(world);
    return std::make_shared<const tarn::structures::World>(std::move(*world));
}

NbtTag block_entity(std::int32_t x, const char* id, NbtCompound data) {
    data.insert("Pos", nbt::int_array_tag({x, 0, 0}));
    data.insert("Id", nbt::string_tag(id));
    return NbtTag(std::move(data));
}

// Chests that take 20 MiB: four of 3 MiB (more than a column packet holds, less than the largest
// packet: left out at load) between eight of 1 MiB (one fits a packet, two do not).
std::shared_ptr<const tarn::structures::World> world_of_large_chests() {
    nbt::NbtList chests;
    for (std::int32_t i = 0; i < 12; ++i)
        chests.push_back(block_entity(i, "minecraft:chest", {{"Blob", NbtTag(nbt::ByteArray(i % 3 == 0 ? 3 * kMiB : kMiB))}}));
    return world_of(std::move(chests), 8);
}

// The peak of what building the spawn column's frame (view distance 0) holds for `version`, and
// the frame's bytes.
std::pair<std::int64_t, std::vector<std::uint8_t>> column_frame(const server_state::ServerState& state, ProtocolVersion version,
                                                                const std::optional<net::CompressionSettings>& compression) {
    server::OutgoingQueue queue;
    EXPECT_TRUE(handlers::send_chunks_circularly(queue, version, state, 0, 0));
    auto stream = std::get<std::unique_ptr<server::PacketSource>>(queue.take());
    std::optional<server::PacketSource::Item> item;
    const auto peak = tarn::testing::peak_while([&] { item = stream->next_for(version, compression); });
    EXPECT_TRUE(item && std::holds_alternative<server::ReadyFrame>(*item));
    if (!item || !std::holds_alternative<server::ReadyFrame>(*item)) return {peak, {}};
    return {peak, std::get<server::ReadyFrame>(*item).frame->bytes};
}

}  // namespace

TEST(ColumnMemory, BlockEntitiesBeyondAFrameAreNeitherConvertedNorHeld) {
    tarn::log::silence();
    server_state::ServerState state;
    state.view_distance = 0;
    state.world = world_of_large_chests();
    state.shared_frames.reset();  // every join builds its frames
    for (const auto& compression : {std::optional<net::CompressionSettings>(), std::optional(net::CompressionSettings{256, 1})}) {
        // One chest of 1 MiB goes out; building the frame held a few copies of it (5 MB), never
        // the 8 MiB kept (a copy of each chest and the packet holding them all).
        EXPECT_LT(column_frame(state, ProtocolVersion::V1_21_4, compression).first,
                  static_cast<std::int64_t>(4 * handlers::kLargestColumnPacket))
            << compression.has_value();
    }
}

// A sign whose bulk sits where only the faces of 1.20 and later keep it stays for the versions
// before, which drop that part: a 1.21.4 join passes over it without converting it, and a 1.19.4
// join sends it without copying the part it drops. Likewise a skull whose bulk sits in an old
// owner beside a newer one, which every version drops.
TEST(ColumnMemory, BlockEntityBulkIsNotConvertedWhereItCannotFitNorCopiedWhereDropped) {
    tarn::log::silence();
    const NbtTag bulk{nbt::ByteArray(16 * kMiB)};
    nbt::NbtList entities;
    entities.push_back(block_entity(0, "minecraft:sign",
                                    {{"front_text", NbtTag(NbtCompound{{"messages", nbt::list_tag({nbt::string_tag("\"front\"")})}})},
                                     {"back_text", NbtTag(NbtCompound{{"extra", bulk}})}}));
    entities.push_back(block_entity(1, "minecraft:skull", {{"Owner", bulk}, {"SkullOwner", nbt::string_tag("head")}}));
    server_state::ServerState state;
    state.view_distance = 0;
    state.world = world_of(std::move(entities), 2);
    state.shared_frames.reset();
    for (auto version : {ProtocolVersion::V1_21_4, ProtocolVersion::V1_19_4}) {
        const auto [peak, frame] = column_frame(state, version, std::nullopt);
        EXPECT_LT(peak, static_cast<std::int64_t>(kMiB)) << static_cast<int>(version);
        const std::string text(frame.begin(), frame.end());
        EXPECT_EQ(text.find("front") != std::string::npos, version == ProtocolVersion::V1_19_4) << static_cast<int>(version);
        EXPECT_NE(text.find("head"), std::string::npos) << static_cast<int>(version);
    }
}
