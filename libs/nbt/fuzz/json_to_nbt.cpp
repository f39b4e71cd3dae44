// JSON text, as found in configuration values and block-entity data, converted to NBT; a value
// that converts is also written out in the network form.

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "nbt/convert.hpp"
#include "nbt/writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto json = nlohmann::json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded()) return 0;
    auto tag = nbt::json_to_nbt(json);
    if (!tag) return 0;
    std::vector<std::uint8_t> out;
    (void)nbt::write_network_nbt(*tag, out, 774);
    (void)nbt::nbt_to_json(*tag);
    return 0;
}
