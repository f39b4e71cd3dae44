// An operator's configuration file: placeholders, TOML, and every table's reading rules.

#include <cstdint>
#include <string_view>

#include "configuration/config.hpp"
#include "tarn_binutils/log.hpp"

namespace {

// Warnings about odd inputs are expected by the thousand; they are not what is tested.
class Silent : public tarn::log::Sink {
public:
    bool enabled(tarn::log::Level, std::string_view) const override { return false; }
    void write(tarn::log::Level, std::string_view, std::string_view) override {}
};

}  // namespace


extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static Silent silent;
    tarn::log::install(&silent);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)vellorin::configuration::parse_configuration(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
