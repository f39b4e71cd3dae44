// Configured markup (message of the day, welcome message, titles, boss bar, tab list): parsed,
// then written in every form a client may receive.

#include <cstdint>
#include <string_view>
#include <vector>

#include "tarn_text_component/component.hpp"
#include "tarn_text_component/mini_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto component =
        tarn::text::parse_mini_message(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!component) return 0;
    (void)tarn::text::component_to_json(*component);
    (void)tarn::text::component_to_legacy_text(*component);
    std::vector<std::uint8_t> out;
    (void)tarn::text::write_component(*component, out, 764);
    (void)tarn::text::write_component(*component, out, 765);
    return 0;
}
