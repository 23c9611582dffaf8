// Placeholder-filling of localised formats against snprintf on the same
// format: the localisation lookup sits on the path of every shown text.
//
// Equal-work contract
//   input        the format "%1$@: %2$@." (snprintf: "%s: %s.") and the same
//                two arguments.
//   output       a std::string with the filled text on both sides (the
//                reference copies its buffer into one, so both allocate the
//                result); the check before timing requires the same text.
//   durability   none.
//   allocation   one result string per call on both sides, plus whatever
//                varek's formatter needs on the way.
//   caches       none.
#include "varek/foundation/Localization.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <string>

namespace {

constexpr const char* first = "The file could not be read";
constexpr const char* second = "No such file";

std::string formatVarekOnce() { return varek::foundation::formatPlaceholders("%1$@: %2$@.", {first, second}); }

std::string formatReferenceOnce() {
    char buffer[128];
    const int length = std::snprintf(buffer, sizeof buffer, "%s: %s.", first, second);
    return std::string(buffer, static_cast<std::size_t>(length));
}

void checkEqualWork() {
    varek::bench::requireEqualWork("positional-format", []() -> std::string {
        const auto ours = formatVarekOnce();
        const auto theirs = formatReferenceOnce();
        return ours == theirs ? std::string() : "varek wrote \"" + ours + "\", the reference \"" + theirs + "\"";
    });
}

void formatVarek(benchmark::State& state) {
    checkEqualWork();
    for (auto _ : state) {
        auto text = formatVarekOnce();
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(formatVarek)->Name("positional-format/varek");

void formatReference(benchmark::State& state) {
    checkEqualWork();
    for (auto _ : state) {
        auto text = formatReferenceOnce();
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(formatReference)->Name("positional-format/reference");

} // namespace

VAREK_BENCH_MAIN()
