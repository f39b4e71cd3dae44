// A sign's text line as a schematic stores it (a String holding JSON text), brought into the form
// a client takes: the first byte chooses NBT or JSON text, the rest is the line.

#include <cstdint>
#include <string>

#include "nbt/convert.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool want_nbt = (data[0] & 1) != 0;
    const nbt::NbtTag line(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    (void)nbt::json_text_to_nbt(false, &line, want_nbt);
    return 0;
}
