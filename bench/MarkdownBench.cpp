// The compose Markdown renderer against cmark on the same inputs.
//
// Equal-work contract
//   input        the same UTF-8 bytes for both sides, made before timing: a
//                generated prose corpus (paragraphs, emphasis, code spans,
//                links, bare links, lists, quotes, headings; mostly ASCII with
//                some accented words) and five hostile inputs (thousands of
//                unclosed brackets, deep quoting, unclosed delimiters, unclosed
//                links, a run of backticks) whose work the step budget keeps
//                linear.
//   output       one HTML string per call, owned by the caller and freed in
//                the timed loop on both sides. The two dialects differ in
//                markup (line breaks, list spacing, bare links), so the check
//                before timing compares what a reader gets: the letters and
//                digits of the rendered text, tags removed and entities
//                decoded, must be the same on both sides.
//   durability   none (memory only).
//   allocation   each side allocates its output and working memory per call.
//   caches       none kept between calls beyond ICU's per-thread character
//                iterator, which a long-running program keeps too.
#include "varek/foundation/MarkdownRenderer.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>
#include <cmark.h>
#include <cstdint>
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

// Compose-window prose: about 64 KiB of paragraphs with the inline forms a
// user writes, some lists, quotes and headings. Deterministic.
std::string generatedProse() {
    static constexpr const char* words[] = {
        "the",        "report",      "for",          "quarter", "is",     "attached", "and",     "we",
        "should",     "meet",        "on",           "Monday",  "to",     "discuss",  "figures", "budget",
        "numbers",    "please",      "review",       "draft",   "before", "Friday",   "thanks",  "again",
        "Zo\xC3\xAB", "caf\xC3\xA9", "na\xC3\xAFve", "team",    "update", "2024",     "plan",    "notes",
        "minutes",    "agenda",      "item",         "next",    "steps",  "follow",   "up",      "with"};
    constexpr std::size_t wordCount = sizeof words / sizeof *words;
    std::uint32_t state = 2463534242u;
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    const auto sentence = [&](std::string& out) {
        const int length = 6 + static_cast<int>(next() % 12);
        for (int i = 0; i < length; ++i) {
            if (i > 0) {
                out += ' ';
            }
            const std::string word = words[next() % wordCount];
            switch (next() % 24) {
            case 0: out += "*" + word + "*"; break;
            case 1: out += "**" + word + "**"; break;
            case 2: out += "`" + word + "()`"; break;
            case 3:
                out += "[" + word + "](https://example.org/" + word + "?id=" + std::to_string(next() % 1000) + ")";
                break;
            case 4: out += "https://example.com/docs/" + word; break;
            default: out += word;
            }
        }
        out += next() % 4 == 0 ? ", " : ". ";
    };
    std::string text;
    while (text.size() < 64 * 1024) {
        switch (next() % 8) {
        case 0:
            text += "## ";
            sentence(text);
            text += "\n\n";
            break;
        case 1:
            for (int i = 0; i < 3; ++i) {
                text += "- ";
                sentence(text);
                text += "\n";
            }
            text += "\n";
            break;
        case 2:
            text += "> ";
            sentence(text);
            text += "\n> ";
            sentence(text);
            text += "\n\n";
            break;
        default:
            for (int line = 0; line < 3; ++line) {
                sentence(text);
                sentence(text);
                text += "\n";
            }
            text += "\n";
        }
    }
    return text;
}

const std::string& input(int which) {
    static const std::string inputs[] = {
        std::string(10000, '['), repeated("> ", 5000) + "x", repeated("*a **b ~~c _d ", 2500),
        repeated("[a](", 5000),  repeated("`", 10000) + "x", generatedProse(),
    };
    return inputs[which];
}

constexpr const char* names[] = {"brackets", "quotes", "unclosed-emphasis", "unclosed-links", "backticks", "prose"};

std::string renderVarek(const std::string& text) { return varek::foundation::MarkdownRenderer::render(text); }

std::string renderReference(const std::string& text) {
    char* html = cmark_markdown_to_html(text.data(), text.size(), CMARK_OPT_DEFAULT);
    std::string out(html);
    std::free(html);
    return out;
}

// The letters and digits a reader sees: tags dropped, the entities both sides
// write decoded, punctuation and white space ignored.
std::string visibleLettersAndDigits(std::string_view html) {
    std::string out;
    for (std::size_t i = 0; i < html.size(); ++i) {
        const char c = html[i];
        if (c == '<') {
            const auto end = html.find('>', i);
            if (end == std::string_view::npos) {
                break;
            }
            i = end;
        } else if (c == '&') {
            const auto end = html.find(';', i);
            i = end == std::string_view::npos ? html.size() : end; // the entities stand for punctuation only
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   static_cast<unsigned char>(c) >= 0x80) {
            out.push_back(c);
        }
    }
    return out;
}

void checkEqualWork(int which) {
    varek::bench::requireEqualWork(names[which], [which]() -> std::string {
        const auto ours = visibleLettersAndDigits(renderVarek(input(which)));
        const auto theirs = visibleLettersAndDigits(renderReference(input(which)));
        if (ours != theirs) {
            std::size_t at = 0;
            while (at < ours.size() && at < theirs.size() && ours[at] == theirs[at]) {
                ++at;
            }
            return "the rendered texts differ from letter " + std::to_string(at) + " on (varek \"" +
                   ours.substr(at, 40) + "\", reference \"" + theirs.substr(at, 40) + "\")";
        }
        return {};
    });
}

void varekCase(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    checkEqualWork(which);
    const std::string& text = input(which);
    for (auto _ : state) {
        auto html = varek::foundation::MarkdownRenderer::render(text);
        benchmark::DoNotOptimize(html);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void referenceCase(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    checkEqualWork(which);
    const std::string& text = input(which);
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
    varek::bench::setGoal("prose", 1.5);
    return true;
}();

} // namespace

VAREK_BENCH_MAIN()
