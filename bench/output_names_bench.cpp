// The check that a batch's outputs are distinct, on batches of thousands of
// inputs that exist on disk (each is resolved and looked up once; the old
// comparison of every pair cost 19 s at 4,000 inputs).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "output/output_names.h"

namespace {

void CheckBatch(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    char pattern[] = "/tmp/pelorin-names-XXXXXX";
    const std::filesystem::path directory = mkdtemp(pattern);
    std::vector<std::string> inputs, outputs;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string stem = (directory / ("sound" + std::to_string(i))).string();
        std::FILE* file = std::fopen((stem + ".wav").c_str(), "w");
        if (file != nullptr) std::fclose(file);
        inputs.push_back(stem + ".wav");
        outputs.push_back(pelorin::tool::FramesNameFor(inputs.back(), "", ""));
    }
    for (auto _ : state) benchmark::DoNotOptimize(pelorin::tool::OutputClashes(inputs, outputs));
    state.counters["inputs/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * count), benchmark::Counter::kIsRate);
    std::filesystem::remove_all(directory);
}

BENCHMARK(CheckBatch)->Arg(100)->Arg(4000)->Unit(benchmark::kMillisecond);

}  // namespace
