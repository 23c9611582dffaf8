// The compose Markdown renderer against cmark on the same inputs. The hostile
// cases (thousands of unclosed brackets, deep nesting, unclosed delimiters)
// show that the step budget keeps the work linear in the input.
#include "varek/foundation/MarkdownRenderer.h"

#include <benchmark/benchmark.h>
#include <cmark.h>

#include <cstdlib>
#include <string>

namespace {

std::string repeated(std::string_view piece, int count) {
    std::string text;
    text.reserve(piece.size() * static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        text += piece;
    }
    return text;
}

std::string input(int which) {
    switch (which) {
    case 0: return std::string(10000, '[');
    case 1: return repeated("> ", 5000) + "x";
    case 2: return repeated("*a **b ~~c _d ", 2500);
    case 3: return repeated("[a](", 5000);
    case 4: return repeated("`", 10000) + "x";
    default:
        return repeated("# Notes\n\nSome *emphasis*, **strong** text and a [link](https://example.org/a?b=c).\n"
                        "- item one\n- item two with `code`\n\n> quoted https://example.org/x.\n\n",
                        200);
    }
}

constexpr const char* names[] = {"brackets", "quotes", "unclosed-emphasis", "unclosed-links", "backticks", "prose"};

void varekCase(benchmark::State& state) {
    const std::string text = input(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto html = varek::foundation::MarkdownRenderer::render(text);
        benchmark::DoNotOptimize(html);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void referenceCase(benchmark::State& state) {
    const std::string text = input(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        char* html = cmark_markdown_to_html(text.data(), text.size(), CMARK_OPT_DEFAULT);
        benchmark::DoNotOptimize(html);
        std::free(html);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

const bool registered = [] {
    for (int which = 0; which < 6; ++which) {
        benchmark::RegisterBenchmark((std::string(names[which]) + "/varek").c_str(), varekCase)->Arg(which);
        benchmark::RegisterBenchmark((std::string(names[which]) + "/reference").c_str(), referenceCase)->Arg(which);
    }
    return true;
}();

} // namespace

BENCHMARK_MAIN();
