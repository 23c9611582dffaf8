// Placeholder-filling of localised formats against snprintf on the same
// format: the localisation lookup sits on the path of every shown text.
#include "varek/foundation/Localization.h"

#include <benchmark/benchmark.h>

#include <cstdio>

static void formatVarek(benchmark::State& state) {
    for (auto _ : state) {
        auto text = varek::foundation::formatPlaceholders("%1$@: %2$@.", {"The file could not be read", "No such file"});
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(formatVarek)->Name("positional-format/varek");

static void formatReference(benchmark::State& state) {
    char buffer[128];
    for (auto _ : state) {
        std::snprintf(buffer, sizeof buffer, "%s: %s.", "The file could not be read", "No such file");
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(formatReference)->Name("positional-format/reference");

BENCHMARK_MAIN();
