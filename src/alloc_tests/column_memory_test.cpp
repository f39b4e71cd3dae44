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

// One column of stone whose chests take 20 MiB: four of 3 MiB (more than a column packet holds,
// less than the largest packet) between eight of 1 MiB (one fits a packet, two do not), loaded
// as a schematic is.
std::shared_ptr<const tarn::structures::World> world_of_large_chests() {
    nbt::NbtList chests;
    for (std::int32_t i = 0; i < 12; ++i) {
        const std::size_t bytes = i % 3 == 0 ? 3 * kMiB : kMiB;
        chests.push_back(NbtTag(NbtCompound{{"Pos", nbt::int_array_tag({i, 0, 0})},
                                            {"Id", nbt::string_tag("minecraft:chest")},
                                            {"Blob", NbtTag(nbt::ByteArray(bytes))}}));
    }
    NbtCompound root = tarn::structures::testing::stone_cube_keys();
    root.insert("BlockEntities", NbtTag(std::move(chests)));
    auto registry = block_data::decode_block_state_registry();
    EXPECT_TRUE(registry);
    auto loaded = tarn::structures::loaded_schematic_from(NbtTag(std::move(root)), *registry);
    EXPECT_TRUE(loaded);
    EXPECT_EQ(loaded->block_entities.size(), 12u);
    auto world = tarn::structures::build_world(std::move(*loaded));
    EXPECT_TRUE(world);
    return std::make_shared<const tarn::structures::World>(std::move(*world));
}

}  // namespace

TEST(ColumnMemory, BlockEntitiesBeyondAFrameAreNeitherConvertedNorHeld) {
    tarn::log::silence();
    server_state::ServerState state;
    state.view_distance = 0;
    state.world = world_of_large_chests();
    state.shared_frames.reset();  // every join builds its frames
    for (const auto& compression : {std::optional<net::CompressionSettings>(), std::optional(net::CompressionSettings{256, 1})}) {
        server::OutgoingQueue queue;
        ASSERT_TRUE(handlers::send_chunks_circularly(queue, ProtocolVersion::V1_21_4, state, 0, 0));
        auto stream = std::get<std::unique_ptr<server::PacketSource>>(queue.take());
        std::optional<server::PacketSource::Item> item;
        const auto peak = tarn::testing::peak_while([&] { item = stream->next_for(ProtocolVersion::V1_21_4, compression); });
        ASSERT_TRUE(item && std::holds_alternative<server::ReadyFrame>(*item));
        // One chest of 1 MiB goes out; building the frame held a few copies of it (5 MB), never
        // the 20 MiB (a copy of each chest and the packet holding them all).
        EXPECT_LT(peak, static_cast<std::int64_t>(4 * handlers::kLargestColumnPacket)) << compression.has_value();
    }
}
