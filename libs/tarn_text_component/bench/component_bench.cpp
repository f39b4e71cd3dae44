// Writing a typical component (what the markup parser makes of a coloured welcome line) in its
// JSON and NBT forms, as the message and title packets do for every player.

#include <tarn_text_component/component.hpp>
#include <tarn_text_component/mini_message.hpp>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

const tarn::text::Component& typical_component() {
    static const tarn::text::Component component =
        *tarn::text::parse_mini_message("<gold><b>Welcome</b> to the <aqua>lobby</aqua>, <u>enjoy</u> your stay!</gold>");
    return component;
}

void BM_ComponentToJson(benchmark::State& state) {
    const auto& component = typical_component();
    for (auto _ : state) {
        std::string json = tarn::text::component_to_json(component);
        benchmark::DoNotOptimize(json);
    }
}
BENCHMARK(BM_ComponentToJson);

void BM_AppendComponentJson(benchmark::State& state) {
    const auto& component = typical_component();
    std::string out;
    out.reserve(512);
    for (auto _ : state) {
        out.clear();
        tarn::text::append_component_json(out, component);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_AppendComponentJson);

void BM_ParseMiniMessage(benchmark::State& state) {
    for (auto _ : state) {
        auto component =
            tarn::text::parse_mini_message("<gold><b>Welcome</b> to the <aqua>lobby</aqua>, <u>enjoy</u> your stay!</gold>");
        benchmark::DoNotOptimize(component);
    }
}
BENCHMARK(BM_ParseMiniMessage);

}  // namespace
