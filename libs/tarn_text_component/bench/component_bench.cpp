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

void BM_ComponentToNbt(benchmark::State& state) {
    const auto& component = typical_component();
    for (auto _ : state) {
        auto tag = tarn::text::component_to_nbt(component);
        benchmark::DoNotOptimize(tag);
    }
}
BENCHMARK(BM_ComponentToNbt);

// The packet field into a reused packet buffer: 764 takes the JSON text, 765 the network NBT.
void BM_WriteComponent(benchmark::State& state) {
    const auto& component = typical_component();
    const auto protocol = static_cast<std::int32_t>(state.range(0));
    std::vector<std::uint8_t> out;
    out.reserve(1024);
    for (auto _ : state) {
        out.clear();
        auto result = tarn::text::write_component(component, out, protocol);
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_WriteComponent)->Arg(764)->Arg(765);

// The same field from forms built in advance.
void BM_WriteComponentForms(benchmark::State& state) {
    const auto forms = tarn::text::component_json_and_nbt(typical_component());
    const auto protocol = static_cast<std::int32_t>(state.range(0));
    std::vector<std::uint8_t> out;
    out.reserve(1024);
    for (auto _ : state) {
        out.clear();
        auto result = tarn::text::write_component(forms, out, protocol);
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_WriteComponentForms)->Arg(764)->Arg(765);

void BM_ParseMiniMessage(benchmark::State& state) {
    for (auto _ : state) {
        auto component =
            tarn::text::parse_mini_message("<gold><b>Welcome</b> to the <aqua>lobby</aqua>, <u>enjoy</u> your stay!</gold>");
        benchmark::DoNotOptimize(component);
    }
}
BENCHMARK(BM_ParseMiniMessage);

}  // namespace
