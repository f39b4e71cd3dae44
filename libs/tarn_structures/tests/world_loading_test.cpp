#include "tarn_structures/world_loading.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "nbt/writer.hpp"
#include "tarn_binutils/testing/capture_log.hpp"
#include "tarn_structures/light.hpp"
#include "tarn_structures/testing/deflate.hpp"

namespace tarn::structures {
namespace {

using nbt::NbtCompound;
using nbt::NbtList;
using nbt::NbtTag;
namespace fs = std::filesystem;

enum class Packing { Plain, Gzip, Zlib };

using testing::deflated;

class WorldLoadingTest : public ::testing::Test {
protected:
    fs::path dir_ = fs::temp_directory_path() / ("world_loading_test_" + std::to_string(::getpid()));
    void SetUp() override { fs::create_directories(dir_); }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path write_bytes(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        auto path = dir_ / name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    fs::path write(const std::string& name, const NbtTag& root, Packing packing = Packing::Gzip) {
        std::vector<std::uint8_t> plain;
        EXPECT_TRUE(nbt::write_nbt(plain, root, nbt::NbtOptions{}));
        switch (packing) {
            case Packing::Plain: return write_bytes(name, plain);
            case Packing::Gzip: return write_bytes(name, deflated(plain, 31));
            case Packing::Zlib: return write_bytes(name, deflated(plain, 15));
        }
        return {};
    }
};

NbtTag bytes(std::vector<std::uint8_t> b) { return NbtTag(nbt::ByteArray(std::move(b))); }

// A version-3 schematic of 2 x 2 x 1: stone, glowstone, an oak slab (top) and a torch.
NbtTag v3_root() {
    NbtCompound palette{{"minecraft:stone", nbt::int_tag(0)},
                        {"minecraft:glowstone", nbt::int_tag(1)},
                        {"minecraft:oak_slab[type=top,waterlogged=false]", nbt::int_tag(2)},
                        {"minecraft:torch", nbt::int_tag(3)}};
    NbtCompound blocks{{"Palette", NbtTag(std::move(palette))}, {"Data", bytes({0, 1, 2, 3})}};
    NbtCompound schematic{{"Version", nbt::int_tag(3)}, {"DataVersion", nbt::int_tag(3700)}, {"Width", nbt::short_tag(2)},
                          {"Height", nbt::short_tag(2)}, {"Length", nbt::short_tag(1)}, {"Blocks", NbtTag(std::move(blocks))}};
    return NbtTag(NbtCompound{{"Schematic", NbtTag(std::move(schematic))}});
}

NbtCompound v2_keys(NbtCompound palette, std::vector<std::uint8_t> data, std::int16_t width) {
    return NbtCompound{{"Version", nbt::int_tag(2)},           {"Width", nbt::short_tag(width)},
                       {"Height", nbt::short_tag(1)},          {"Length", nbt::short_tag(1)},
                       {"Palette", NbtTag(std::move(palette))}, {"BlockData", bytes(std::move(data))}};
}

std::vector<std::string> messages(const tarn::log::CaptureLog& log, std::string_view target) {
    std::vector<std::string> out;
    for (const auto& e : log.events)
        if (e.target == target) out.push_back(e.message);
    return out;
}

// The version-3 schematic `root` with `entities` as its block entities, loaded; `lines` gets what
// the loader logs about the schematic.
std::optional<LoadedSchematic> load_block_entities(NbtTag root, NbtList entities, std::vector<std::string>& lines) {
    auto& schematic = root.get<NbtCompound>().find("Schematic")->get<NbtCompound>();
    schematic.find("Blocks")->get<NbtCompound>().insert("BlockEntities", nbt::list_tag(std::move(entities)));
    auto registry = block_data::decode_block_state_registry();
    EXPECT_TRUE(registry);
    if (!registry) return std::nullopt;
    tarn::log::CaptureLog log;
    auto loaded = loaded_schematic_from(std::move(root), *registry);
    EXPECT_TRUE(loaded) << loaded.error().message();
    lines = messages(log, "tarn_structures::schematic");
    if (!loaded) return std::nullopt;
    return std::move(*loaded);
}

TEST_F(WorldLoadingTest, StartUpFailuresKeepTheirTexts) {
    struct Case {
        const char* what;
        fs::path path;
        std::string expected;  // a prefix of the message
    };
    NbtCompound no_blocks{{"Version", nbt::int_tag(3)}, {"DataVersion", nbt::int_tag(3700)}};
    auto gzip = deflated({10, 0, 0, 0}, 31);
    gzip.resize(gzip.size() / 2);
    gzip.insert(gzip.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    const std::vector<Case> cases = {
        {"missing file", dir_ / "missing.schem", "Error decoding NBT data: IO error: No such file or directory (os error 2)"},
        {"list root", write("list.schem", NbtTag(NbtList{nbt::int_tag(1)})),
         "Error decoding NBT data: Custom error: Expected schematic compound"},
        {"version 3 without Blocks", write("noblocks.schem", NbtTag(NbtCompound{{"Schematic", NbtTag(no_blocks)}})),
         "Error decoding NBT data: Custom error: Missing Blocks compound"},
        {"corrupt gzip", write_bytes("corrupt.schem", gzip), "Error decoding NBT data: "},
        {"not a schematic", write("other.schem", NbtTag(NbtCompound{{"a", nbt::int_tag(1)}})),
         "Error decoding NBT data: Custom error: data did not match any variant of untagged enum SchematicFile"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tarn::log::CaptureLog log;
        auto world = load_world(c.path);
        ASSERT_FALSE(world);
        EXPECT_EQ(world.error().message().rfind(c.expected, 0), 0u) << world.error().message();
        // The failed step still reports its time; the second step never starts.
        auto lines = messages(log, "vellorin_lib::server_state");
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "Loading schematic...");
        EXPECT_EQ(lines[1].rfind("Time elapsed: ", 0), 0u);
    }
}

TEST_F(WorldLoadingTest, PlainGzipAndZlibLoadTheSameWorld) {
    tarn::log::CaptureLog log;
    auto plain = load_world(write("plain.schem", v3_root(), Packing::Plain));
    auto gzip = load_world(write("gzip.schem", v3_root(), Packing::Gzip));
    auto zlib = load_world(write("zlib.schem", v3_root(), Packing::Zlib));
    ASSERT_TRUE(plain) << plain.error().message();
    ASSERT_TRUE(gzip) << gzip.error().message();
    ASSERT_TRUE(zlib) << zlib.error().message();
    for (const World* w : {&*gzip, &*zlib}) {
        EXPECT_EQ(w->sections, plain->sections);
        EXPECT_EQ(w->sky_light, plain->sky_light);
        EXPECT_EQ(w->block_light, plain->block_light);
    }
    const auto& section = std::get<PalettedSection>(plain->sections.at(0));
    EXPECT_EQ(section.palette.size(), 5u);  // four states and air
    // The torch at (1, 1, 0) and the glowstone at (1, 0, 0), which stops sky light.
    EXPECT_EQ(light_at(plain->block_light[0][0], 1, 1, 0), 14);
    EXPECT_EQ(light_at(plain->block_light[0][0], 1, 2, 0), 13);
    EXPECT_EQ(light_at(plain->block_light[0][0], 1, 0, 1), 14);  // next to the glowstone
    EXPECT_EQ(light_at(plain->sky_light[0][0], 1, 0, 0), 0);
    auto lines = messages(log, "vellorin_lib::server_state");
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[0], "Loading schematic...");
    EXPECT_EQ(lines[2], "Loading world...");
    EXPECT_EQ(lines[3].rfind("Time elapsed: ", 0), 0u);
}

TEST_F(WorldLoadingTest, PaletteListIsSizedByTheIndicesAccepted) {
    struct Case {
        const char* what;
        std::optional<std::int32_t> palette_max;
        std::size_t palette_size;
        std::vector<std::string> warnings;
    };
    const std::vector<Case> cases = {
        {"no PaletteMax: only index 0", std::nullopt, 1,
         {"Schematic palette contains ID 1 which is greater than PaletteMax of 0. Skipping."}},
        {"PaletteMax announcing two billion", 2'000'000'000, 2, {}},
        {"negative PaletteMax counts as 0", -5, 1, {"Schematic palette contains ID 1 which is greater than PaletteMax of 0. Skipping."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto keys = v2_keys(NbtCompound{{"minecraft:stone", nbt::int_tag(0)}, {"minecraft:dirt", nbt::int_tag(1)}}, {1, 0, 1}, 3);
        if (c.palette_max) keys.insert("PaletteMax", nbt::int_tag(*c.palette_max));
        tarn::log::CaptureLog log;
        auto loaded = load_schematic(write("v2.schem", NbtTag(std::move(keys))));
        ASSERT_TRUE(loaded) << loaded.error().message();
        EXPECT_EQ(loaded->palette.size(), c.palette_size);
        EXPECT_EQ(messages(log, "tarn_structures::schematic"),
                  [&] {
                      auto expected = c.warnings;
                      expected.push_back("Loaded 0 block entities");
                      return expected;
                  }());
        auto world = build_world(*loaded);
        ASSERT_TRUE(world);
        const auto& section = std::get<PalettedSection>(world->sections.at(0));
        // Skipped entries leave their blocks as air (the default state).
        EXPECT_EQ(section.palette.size(), c.palette_size == 2 ? 3u : 2u);
    }
}

// Palette indices far beyond any block-state count are skipped with the warning (naming the
// largest index accepted, 2^20 - 1); accepted indices far apart cost their entries only.
TEST_F(WorldLoadingTest, PaletteIndicesCostNothingBeyondTheirEntries) {
    struct Case {
        const char* what;
        std::int32_t stone_index;
        std::vector<std::int32_t> blocks;
        std::size_t palette_size;
        std::vector<std::string> warnings;
        std::vector<std::uint16_t> section_palette;  // by internal id: stone 1, dirt 10, air 0
    };
    const std::vector<Case> cases = {
        {"index 2^31 - 1", 2147483647, {2147483647, 0}, 1,
         {"Schematic palette contains ID 2147483647 which is greater than PaletteMax of 1048575. Skipping."}, {0, 10}},
        {"index 2^30", 1 << 30, {1 << 30, 0}, 1,
         {"Schematic palette contains ID 1073741824 which is greater than PaletteMax of 1048575. Skipping."}, {0, 10}},
        {"the largest index accepted", (1 << 20) - 1, {(1 << 20) - 1, 0, 7, -1}, 2, {}, {1, 10, 0}},
        {"a gap: by index", 3, {3, 0, 2}, 4, {}, {1, 10, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NbtCompound palette{{"minecraft:dirt", nbt::int_tag(0)}, {"minecraft:stone", nbt::int_tag(c.stone_index)}};
        std::vector<std::uint8_t> data;
        for (auto b : c.blocks) {
            auto v = static_cast<std::uint32_t>(b);
            for (; v >= 0x80; v >>= 7) data.push_back(static_cast<std::uint8_t>(v | 0x80));
            data.push_back(static_cast<std::uint8_t>(v));
        }
        auto keys = v2_keys(std::move(palette), std::move(data), static_cast<std::int16_t>(c.blocks.size()));
        keys.insert("PaletteMax", nbt::int_tag(2147483647));
        tarn::log::CaptureLog log;
        auto loaded = load_schematic(write("indices.schem", NbtTag(std::move(keys))));
        ASSERT_TRUE(loaded) << loaded.error().message();
        EXPECT_EQ(loaded->palette.size(), c.palette_size);
        auto expected = c.warnings;
        expected.push_back("Loaded 0 block entities");
        EXPECT_EQ(messages(log, "tarn_structures::schematic"), expected);
        auto world = build_world(*loaded);
        ASSERT_TRUE(world);
        EXPECT_EQ(std::get<PalettedSection>(world->sections.at(0)).palette, c.section_palette);
    }
}

TEST_F(WorldLoadingTest, UnresolvedKeysAndShortDataAreAir) {
    auto keys = v2_keys(NbtCompound{{"minecraft:oak_slab[type=top]", nbt::int_tag(0)}, {"stone", nbt::int_tag(1)},
                                    {"minecraft:stone", nbt::int_tag(2)}},
                        {2, 0, 1}, 5);
    keys.insert("PaletteMax", nbt::int_tag(2));
    tarn::log::CaptureLog log;
    auto loaded = load_schematic(write("keys.schem", NbtTag(std::move(keys))));
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(messages(log, "tarn_structures::schematic").size(), 3u);  // two warnings and the count
    auto world = build_world(*loaded);
    ASSERT_TRUE(world);
    const auto& section = std::get<PalettedSection>(world->sections.at(0));
    // Block 0 is stone, everything else (unresolved keys, missing data, margin) air.
    EXPECT_EQ(section.palette, (std::vector<std::uint16_t>{loaded->palette[2].internal_id, loaded->default_state.internal_id}));
    EXPECT_EQ(section.data_aligned[0], 0x1111111111111110u);
}

// A palette key that names no block state is skipped with a warning that quotes the key (cut to
// 256 bytes, escaped, on one line) and says why; a key longer than any block-state text is not
// looked up.
TEST_F(WorldLoadingTest, UnresolvedPaletteKeysAreNamedWithTheirReason) {
    const std::string long_key = "minecraft:oak_slab[type=" + std::string(5000, 't') + "]";
    const auto warning = [](std::string_view key, std::string_view reason) {
        return fmt::format("Schematic palette key {} does not name a block state ({}). Skipping.", key, reason);
    };
    struct Case {
        std::string key;
        std::string warning;
    };
    const std::vector<Case> cases = {
        {"minecraft:oak_slab[type=top]",
         warning("\"minecraft:oak_slab[type=top]\"", "the block has no state with these properties")},
        {"stone", warning("\"stone\"", "no such block")},
        {"minecraft:stone[", warning("\"minecraft:stone[\"", "its properties are not closed by ]")},
        {"minecraft:oak_slab[type]", warning("\"minecraft:oak_slab[type]\"", "property \"type\" has no value")},
        {long_key, warning("\"" + long_key.substr(0, 256) + "\"... (5025 bytes)", "longer than 4096 bytes")},
        // No key passes for a line of the server's own, and none is lost in the line around it.
        {"x\n2026-12-17T00:00:00.000000Z  INFO Listening on: 0.0.0.0:1",
         warning("\"x\\n2026-12-17T00:00:00.000000Z  INFO Listening on: 0.0.0.0:1\"", "no such block")},
        {"", warning("\"\"", "no such block")},
        {" minecraft:stone", warning("\" minecraft:stone\"", "no such block")},
    };
    // Index i for case i, the last one stone; the warnings come in the palette's own order.
    NbtCompound palette;
    std::vector<std::string> expected{"Loaded 0 block entities"};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        palette.insert(cases[i].key, nbt::int_tag(static_cast<std::int32_t>(i)));
        expected.push_back(cases[i].warning);
    }
    const auto stone = static_cast<std::int32_t>(cases.size());
    palette.insert("minecraft:stone", nbt::int_tag(stone));
    auto keys = v2_keys(std::move(palette), {static_cast<std::uint8_t>(stone), 0}, 2);
    keys.insert("PaletteMax", nbt::int_tag(stone));
    tarn::log::CaptureLog log;
    auto loaded = load_schematic(write("keys.schem", NbtTag(std::move(keys))));
    ASSERT_TRUE(loaded) << loaded.error().message();
    auto warnings = messages(log, "tarn_structures::schematic");
    std::sort(warnings.begin(), warnings.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(warnings, expected);
    for (const auto& line : warnings) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    // Only the stone's entry is set; the others are left to the default state.
    ASSERT_EQ(loaded->palette.size(), cases.size() + 1);
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(loaded->palette[i], loaded->default_state) << i;
    EXPECT_NE(loaded->palette[cases.size()], loaded->default_state);
}

TEST_F(WorldLoadingTest, BlockEntitiesAreConvertedAndSortedIntoColumns) {
    auto root = v3_root();
    auto& blocks = *root.get<NbtCompound>().find("Schematic")->get<NbtCompound>().find("Blocks");
    auto entity = [](std::vector<std::int32_t> pos, std::string id) {
        return NbtTag(NbtCompound{{"Pos", nbt::int_array_tag(std::move(pos))}, {"Id", nbt::string_tag(std::move(id))},
                                  {"Data", NbtTag(NbtCompound{})}});
    };
    blocks.get<NbtCompound>().insert("BlockEntities", nbt::list_tag(NbtList{entity({1, 0, 0}, "minecraft:chest"),
                                                                       entity({-1, 0, 0}, "minecraft:chest"),
                                                                       entity({0, 1, 0}, "minecraft:barrel")}));
    tarn::log::CaptureLog log;
    auto world = load_world(write("entities.schem", root));
    ASSERT_TRUE(world) << world.error().message();
    EXPECT_EQ(messages(log, "tarn_structures::schematic"), std::vector<std::string>{"Loaded 3 block entities"});
    const auto column = world->column_block_entities(0, 0);
    ASSERT_EQ(column.size(), 2u);  // the one at x = -1 has no column
    EXPECT_EQ(column[0].x, 1);
    EXPECT_EQ(column[1].y, 1);
}

// A block holds one block entity: of those at one position only the last in the list is kept, its
// data with it, and the list keeps its order otherwise; one warning counts those left out, in the
// right number. An element whose Pos does not hold three numbers has no position, shares none and
// is not loaded.
TEST_F(WorldLoadingTest, OfTheBlockEntitiesAtOnePositionOnlyTheLastIsKept) {
    struct Element {
        std::vector<std::int32_t> pos;
        const char* id;
        const char* name;
    };
    const std::vector<Element> elements = {
        {{1, 0, 0}, "minecraft:chest", "first"},   {{0, 0, 0}, "minecraft:furnace", "furnace"},
        {{1, 0, 0}, "minecraft:chest", "second"},  {{1, 0, 1}, "minecraft:barrel", "beside"},
        {{1, 0}, "minecraft:chest", "no position"}, {{1, 0, 0}, "minecraft:chest", "third"},
        {{1, 0}, "minecraft:chest", "no position"}, {{1, 1, 0}, "minecraft:hopper", "above"},
    };
    const std::vector<std::string> kept = {"furnace", "beside", "third", "above"};
    auto registry = block_data::decode_block_state_registry();
    ASSERT_TRUE(registry);
    struct Layout {
        bool version3;
        // Without the second element at (1, 0, 0): only one is left out.
        bool one_left_out;
        const char* warning;
    };
    for (const auto& layout : {
             Layout{true, false, "2 block entities are left out: each shares its position with a later one in the list"},
             Layout{false, false, "2 block entities are left out: each shares its position with a later one in the list"},
             Layout{true, true, "1 block entity is left out: it shares its position with a later one in the list"},
         }) {
        const bool version3 = layout.version3;
        SCOPED_TRACE(layout.warning);
        SCOPED_TRACE(version3 ? "version 3" : "version 2");
        NbtList list;
        for (const auto& e : elements) {
            if (layout.one_left_out && std::string_view(e.name) == "second") continue;
            NbtCompound data{{"CustomName", nbt::string_tag(e.name)}};
            NbtCompound element{{"Pos", nbt::int_array_tag(e.pos)}, {"Id", nbt::string_tag(e.id)}};
            if (version3) element.insert("Data", NbtTag(std::move(data)));
            else element.insert("CustomName", nbt::string_tag(e.name));
            list.push_back(NbtTag(std::move(element)));
        }
        NbtTag root = version3 ? v3_root() : NbtTag(v2_keys(NbtCompound{{"minecraft:stone", nbt::int_tag(0)}}, {0, 0}, 2));
        NbtCompound& holder = version3 ? root.get<NbtCompound>().find("Schematic")->get<NbtCompound>().find("Blocks")->get<NbtCompound>()
                                       : root.get<NbtCompound>();
        holder.insert("BlockEntities", nbt::list_tag(std::move(list)));
        tarn::log::CaptureLog log;
        auto loaded = loaded_schematic_from(std::move(root), *registry);
        ASSERT_TRUE(loaded) << loaded.error().message();
        std::vector<std::string> names;
        for (const auto& entity : loaded->block_entities)
            names.push_back(std::get<GenericData>(entity.data).tag.get<NbtCompound>().find("CustomName")->get<std::string>());
        EXPECT_EQ(names, kept);
        ASSERT_EQ(loaded->block_entities.size(), 4u);
        EXPECT_EQ((std::array{loaded->block_entities[2].x, loaded->block_entities[2].y, loaded->block_entities[2].z}),
                  (std::array{1, 0, 0}));
        std::vector<std::string> warnings;
        for (const auto& e : log.events)
            if (e.level == tarn::log::Level::Warn) warnings.push_back(e.message);
        EXPECT_EQ(warnings, std::vector<std::string>{layout.warning});
        EXPECT_EQ(messages(log, "tarn_structures::schematic").back(), "Loaded 4 block entities");
    }
}

// A block entity whose data alone takes more than the largest packet any frame carries can never
// be sent: it is left out at load with one warning naming that bound, and not counted; one just
// within is left out for the column packet it would not fit.
TEST_F(WorldLoadingTest, ABlockEntityNoPacketCanCarryIsLeftOutAtLoad) {
    // Its data as written: the root's id, the entry's id, name length and name ("Blob"), the
    // array's length and bytes, the end byte: 13 bytes besides the array's.
    auto chest = [](std::int32_t x, std::uint64_t data_bytes) {
        NbtCompound data{{"Blob", NbtTag(nbt::ByteArray(data_bytes - 13))}};
        return NbtTag(NbtCompound{{"Pos", nbt::int_array_tag({x, 0, 0})}, {"Id", nbt::string_tag("minecraft:chest")},
                                  {"Data", NbtTag(std::move(data))}});
    };
    std::vector<std::string> lines;
    auto loaded =
        load_block_entities(v3_root(), NbtList{chest(0, kLargestSendablePacket), chest(1, kLargestSendablePacket + 1)}, lines);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(lines,
              (std::vector<std::string>{"Block entity \"minecraft:chest\" at (0, 0, 0) is left out: its data takes at least "
                                        "8388608 bytes, more than the 2096127 bytes a chunk column packet can carry",
                                        "Block entity \"minecraft:chest\" at (1, 0, 0) is left out: its data takes at least "
                                        "8388609 bytes, more than the 8388608 bytes a packet can carry",
                                        "Loaded 0 block entities"}));
    EXPECT_TRUE(loaded->block_entities.empty());
}

// Block entities go out in column packets only: one whose data takes more than a column packet
// carries in the smallest form any version's conversion gives it is left out at load with one
// warning, wherever its bulk sits in what every version keeps; one that some version can be sent
// stays.
TEST_F(WorldLoadingTest, ABlockEntityNoColumnCanCarryIsLeftOutAtLoad) {
    const NbtTag bulk{nbt::ByteArray(kLargestColumnPacket)};
    const NbtTag line(NbtCompound{{"text", nbt::string_tag("a")}, {"extra", bulk}});
    auto entity = [](std::int32_t x, const char* id, NbtCompound data) {
        return NbtTag(NbtCompound{{"Pos", nbt::int_array_tag({x, 0, 0})}, {"Id", nbt::string_tag(id)}, {"Data", NbtTag(std::move(data))}});
    };
    auto face = [](NbtCompound entries) { return NbtTag(std::move(entries)); };
    // A chest's data as written: the root's id, the entry's id, name length and name ("Blob"),
    // the array's length and bytes, the end byte: 13 bytes besides the array's.
    auto chest = [&](std::int32_t x, std::uint64_t data_bytes) {
        return entity(x, "minecraft:chest", {{"Blob", NbtTag(nbt::ByteArray(data_bytes - 13))}});
    };
    NbtList entities{
        entity(0, "minecraft:sign", {{"front_text", face({{"messages", nbt::list_tag({line})}})}}),
        entity(1, "minecraft:sign", {{"back_text", face({{"messages", nbt::list_tag({line})}})}}),  // kept: 1.19.4 drops it
        entity(2, "minecraft:sign", {{"Text1", line}}),
        entity(3, "minecraft:skull",
               {{"profile", face({{"properties", nbt::list_tag({NbtTag(NbtCompound{{"name", nbt::string_tag("textures")},
                                                                                    {"value", bulk}})})}})}}),
        entity(4, "minecraft:skull",
               {{"SkullOwner", face({{"Properties", face({{"textures", nbt::list_tag({NbtTag(NbtCompound{{"Value", bulk}})})}})}})}}),
        chest(5, kLargestColumnPacket + 1),
        chest(6, kLargestColumnPacket),  // kept
    };
    std::vector<std::string> lines;
    auto loaded = load_block_entities(v3_root(), std::move(entities), lines);
    ASSERT_TRUE(loaded);
    ASSERT_EQ(lines.size(), 6u);
    const char* left_out[] = {"\"minecraft:sign\" at (0, 0, 0)", "\"minecraft:sign\" at (2, 0, 0)",
                              "\"minecraft:skull\" at (3, 0, 0)", "\"minecraft:skull\" at (4, 0, 0)",
                              "\"minecraft:chest\" at (5, 0, 0)"};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_TRUE(lines[i].starts_with(fmt::format("Block entity {} is left out: its data takes at least ", left_out[i])))
            << lines[i];
        EXPECT_TRUE(lines[i].ends_with(" bytes, more than the 2096127 bytes a chunk column packet can carry")) << lines[i];
    }
    EXPECT_EQ(lines[4], "Block entity \"minecraft:chest\" at (5, 0, 0) is left out: its data takes at least 2096128 bytes, more "
                        "than the 2096127 bytes a chunk column packet can carry");
    EXPECT_EQ(lines[5], "Loaded 2 block entities");
    ASSERT_EQ(loaded->block_entities.size(), 2u);
    EXPECT_EQ(loaded->block_entities[0].x, 1);
    EXPECT_EQ(loaded->block_entities[1].x, 6);
    // The sign kept is passed over, unconverted, by versions whose faces keep its bulk.
    EXPECT_LT(least_encoded_size(loaded->block_entities[0], 762), 1000u);
    EXPECT_GT(least_encoded_size(loaded->block_entities[0], 763), kLargestColumnPacket);
}

// Only size leaves a block entity out at load: a part that fails to convert for some versions
// counts nothing there. A sign of text components holding a line of 2 MB stays (clients before
// 1.21.5 cannot have that line as JSON text, and warn of it; later ones find it too large for its
// column), while one whose bulk sits beside a back face that is no compound is left out, as every
// version would carry the bulk.
TEST_F(WorldLoadingTest, APartThatFailsToConvertLeavesNoBlockEntityOutAtLoad) {
    auto root = v3_root();
    root.get<NbtCompound>().find("Schematic")->get<NbtCompound>().insert("DataVersion",
                                                                       nbt::int_tag(kComponentSignLinesDataVersion));
    const NbtTag bulk{nbt::ByteArray(kLargestColumnPacket)};
    const NbtTag line(NbtCompound{{"text", nbt::string_tag("a")}, {"extra", bulk}});
    auto sign = [](std::int32_t x, NbtCompound data) {
        return NbtTag(NbtCompound{{"Pos", nbt::int_array_tag({x, 0, 0})}, {"Id", nbt::string_tag("minecraft:sign")},
                                  {"Data", NbtTag(std::move(data))}});
    };
    NbtList entities{
        sign(0, {{"front_text", NbtTag(NbtCompound{{"messages", nbt::list_tag({line})}})}}),  // kept
        sign(1, {{"back_text", nbt::string_tag("x")}, {"Bulk", bulk}}),
    };
    std::vector<std::string> lines;
    auto loaded = load_block_entities(std::move(root), std::move(entities), lines);
    ASSERT_TRUE(loaded);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("Block entity \"minecraft:sign\" at (1, 0, 0) is left out: ")) << lines[0];
    EXPECT_EQ(lines[1], "Loaded 1 block entities");
    ASSERT_EQ(loaded->block_entities.size(), 1u);
    const auto& kept = loaded->block_entities[0];
    EXPECT_EQ(kept.x, 0);
    EXPECT_LT(least_encoded_size(kept, 762), 1000u);
    EXPECT_LT(least_encoded_size(kept, 765), 1000u);
    EXPECT_GT(least_encoded_size(kept, 770), kLargestColumnPacket);
}

TEST_F(WorldLoadingTest, ATinyFileDeclaringAHugeVolumeIsRefusedBeforeAllocating) {
    // 1290 blocks along each axis, no block data: all air as declared.
    auto keys = v2_keys(NbtCompound{{"minecraft:air", nbt::int_tag(0)}}, {}, 1290);
    keys.insert("Height", nbt::short_tag(1290));
    keys.insert("Length", nbt::short_tag(1290));
    tarn::log::CaptureLog log;
    auto world = load_world(write("huge.schem", NbtTag(std::move(keys))));
    ASSERT_FALSE(world);
    EXPECT_EQ(world.error().message(),
              "The schematic is too large: 1290 x 1290 x 1290 blocks make a light grid of 1296 x 1296 x 1296 = 2176782336 "
              "cells; at most 2147483647 are supported");
    // The failure comes out of the second step, after its timing line.
    auto lines = messages(log, "vellorin_lib::server_state");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], "Loading world...");
}

// An exception inside a step (here memory running out under a limit of the process's data, which
// the build's memory check does not count) is the step's failure, returned after its timing line,
// never thrown out of the loader.
TEST_F(WorldLoadingTest, MemoryRunningOutIsAFailureWithItsTimingLine) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer ends the process when an allocation fails";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "the sanitizer ends the process when an allocation fails";
#endif
#endif
    // A fresh process: the pool's threads of earlier tests do not survive a fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 1024 x 256 x 1024 blocks of air: its build needs about 0.9 GiB, far more than the limit leaves.
    auto keys = v2_keys(NbtCompound{{"minecraft:air", nbt::int_tag(0)}}, {}, 1024);
    keys.insert("Height", nbt::short_tag(256));
    keys.insert("Length", nbt::short_tag(1024));
    const auto path = write("big.schem", NbtTag(std::move(keys)));
    EXPECT_EXIT(
        {
            tarn::log::CaptureLog log;
            rlimit limit{};
            ::getrlimit(RLIMIT_DATA, &limit);
            limit.rlim_cur = 128ull << 20;
            // The data the process holds already comes on top (the sixth field of statm, in pages).
            std::ifstream statm("/proc/self/statm");
            std::uint64_t pages = 0;
            for (int field = 0; field < 6; ++field) statm >> pages;
            limit.rlim_cur += pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
            ::setrlimit(RLIMIT_DATA, &limit);
            auto world = load_world(path);
            const auto lines = messages(log, "vellorin_lib::server_state");
            const bool ok = !world && world.error().kind() == WorldLoadError::Kind::OutOfMemory &&
                            world.error().message().rfind("Not enough memory to load the schematic: ", 0) == 0 &&
                            lines.size() == 4 && lines[2] == "Loading world..." && lines[3].rfind("Time elapsed: ", 0) == 0;
            if (!ok) std::fprintf(stderr, "%s\n", world ? "loaded" : world.error().message().c_str());
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(FormatElapsedTest, SecondsWithOneDecimalElseWholeMilliseconds) {
    using namespace std::chrono;
    EXPECT_EQ(format_elapsed(milliseconds(0)), "0ms");
    EXPECT_EQ(format_elapsed(microseconds(999'999)), "999ms");
    EXPECT_EQ(format_elapsed(milliseconds(1000)), "1.0s");
    EXPECT_EQ(format_elapsed(milliseconds(12'340)), "12.3s");
    EXPECT_EQ(format_elapsed(milliseconds(-5)), "0ms");
}

}  // namespace
}  // namespace tarn::structures
