// Writes a schematic of one block whose block-entity list is long (gzip NBT), for measuring what
// the server holds while and after loading it. The NBT is written as it goes, never held whole.
//
//   block_entity_schematic OUTPUT SHAPE [COUNT]
//
//   chests-v3  version 3: COUNT (default 3,400,000) chests at (0, 0, 0), each {Pos, Id} only
//   chests-v2  the same in the version-2 layout
//   signs      version 3, 1.20 data: COUNT (default 30,000) signs at (0, 0, 0), each with eight
//              lines (front and back) of 2,000 characters of JSON text
//   chests-stacked  version 3: COUNT chests at (0, 0, 0), (0, 1, 0), ...: one column of the
//                   world, all but the first above the volume
#include <CLI/CLI.hpp>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

enum Tag : std::uint8_t {
    kEnd = 0,
    kByte = 1,
    kShort = 2,
    kInt = 3,
    kByteArray = 7,
    kString = 8,
    kList = 9,
    kCompound = 10,
    kIntArray = 11,
};

// Big-endian NBT into a buffer that is flushed to the file now and then.
class Out {
public:
    explicit Out(gzFile file) : file_(file) {}
    ~Out() { flush(); }
    void u8(std::uint8_t v) { bytes_.push_back(v); }
    void u16(std::uint16_t v) { u8(static_cast<std::uint8_t>(v >> 8)), u8(static_cast<std::uint8_t>(v)); }
    void i32(std::int32_t v) {
        const auto u = static_cast<std::uint32_t>(v);
        for (int shift = 24; shift >= 0; shift -= 8) u8(static_cast<std::uint8_t>(u >> shift));
    }
    void text(std::string_view s) {
        u16(static_cast<std::uint16_t>(s.size()));
        bytes_.insert(bytes_.end(), s.begin(), s.end());
        if (bytes_.size() > (1 << 20)) flush();
    }
    void named(Tag tag, std::string_view name) {
        u8(tag);
        text(name);
    }
    void int_entry(std::string_view name, std::int32_t v) { named(kInt, name), i32(v); }
    void short_entry(std::string_view name, std::int16_t v) { named(kShort, name), u16(static_cast<std::uint16_t>(v)); }
    void string_entry(std::string_view name, std::string_view v) { named(kString, name), text(v); }
    void pos_entry(std::int32_t x, std::int32_t y, std::int32_t z) { named(kIntArray, "Pos"), i32(3), i32(x), i32(y), i32(z); }
    void flush() {
        if (!bytes_.empty() && gzwrite(file_, bytes_.data(), static_cast<unsigned>(bytes_.size())) <= 0) failed = true;
        bytes_.clear();
    }
    bool failed = false;

private:
    gzFile file_;
    std::vector<std::uint8_t> bytes_;
};

// One face of a 1.20 sign: four lines of JSON text of 2,000 characters each.
void sign_face(Out& out, std::string_view name) {
    static const std::string json = "{\"text\":\"" + std::string(2000 - 11, 'a') + "\"}";
    out.named(kCompound, name);
    out.named(kList, "messages");
    out.u8(kString), out.i32(4);
    for (int line = 0; line < 4; ++line) out.text(json);
    out.string_entry("color", "black");
    out.named(kByte, "has_glowing_text"), out.u8(0);
    out.u8(kEnd);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Writes a one-block schematic with a long block-entity list (gzip NBT)."};
    std::string output, shape;
    std::int64_t count = -1;
    app.add_option("output", output, "The file to write")->required();
    app.add_option("shape", shape, "chests-v3, chests-v2, signs or chests-stacked")
        ->required()
        ->check(CLI::IsMember({"chests-v3", "chests-v2", "signs", "chests-stacked"}));
    app.add_option("count", count, "How many block entities")->check(CLI::Range(0, 100'000'000));
    CLI11_PARSE(app, argc, argv);
    const bool signs = shape == "signs";
    const bool v2 = shape == "chests-v2";
    if (count < 0) count = signs ? 30'000 : 3'400'000;

    gzFile file = gzopen(output.c_str(), "wb6");
    if (!file) {
        std::fprintf(stderr, "block_entity_schematic: cannot write %s\n", output.c_str());
        return 1;
    }
    bool written = false;
    {
        Out out(file);
        const std::string_view block = signs ? "minecraft:oak_sign" : "minecraft:chest";
        out.named(kCompound, v2 ? "Schematic" : "");
        if (!v2) out.named(kCompound, "Schematic");
        out.int_entry("Version", v2 ? 2 : 3);
        out.int_entry("DataVersion", signs ? 3465 : 3700);
        out.short_entry("Width", 1), out.short_entry("Height", 1), out.short_entry("Length", 1);
        if (v2) {
            out.int_entry("PaletteMax", 1);
            out.named(kCompound, "Palette"), out.int_entry(block, 0), out.u8(kEnd);
            out.named(kByteArray, "BlockData"), out.i32(1), out.u8(0);
        } else {
            out.named(kCompound, "Blocks");
            out.named(kCompound, "Palette"), out.int_entry(block, 0), out.u8(kEnd);
            out.named(kByteArray, "Data"), out.i32(1), out.u8(0);
        }
        out.named(kList, "BlockEntities");
        out.u8(kCompound), out.i32(static_cast<std::int32_t>(count));
        for (std::int64_t i = 0; i < count; ++i) {
            out.pos_entry(0, shape == "chests-stacked" ? static_cast<std::int32_t>(i) : 0, 0);
            out.string_entry("Id", signs ? "minecraft:sign" : "minecraft:chest");
            if (signs) {
                out.named(kCompound, "Data");
                sign_face(out, "front_text");
                sign_face(out, "back_text");
                out.named(kByte, "is_waxed"), out.u8(0);
                out.u8(kEnd);
            }
            out.u8(kEnd);
        }
        if (!v2) out.u8(kEnd);  // Blocks
        out.u8(kEnd);           // the schematic
        if (!v2) out.u8(kEnd);  // the root
        out.flush();
        written = !out.failed;
    }
    if (gzclose(file) != Z_OK || !written) {
        std::fprintf(stderr, "block_entity_schematic: cannot write %s\n", output.c_str());
        return 1;
    }
    std::printf("%s: %s, %lld block entities\n", output.c_str(), shape.c_str(), static_cast<long long>(count));
    return 0;
}
