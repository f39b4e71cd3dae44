// An operator's configuration file: placeholders, TOML, and every table's reading rules.

#include <cstdint>
#include <string_view>

#include "configuration/config.hpp"
#include "tarn_binutils/testing/silence_log.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tarn::log::silence();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)vellorin::configuration::parse_configuration(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
