// The IMAP client's decoding of a real server's answers against the warm
// server producing them: is the client ever the pace-setter of a sync?
//
// Equal-work contract
// - Input: the transcripts bench/imap-summary-corpus records from the kit's
//   Dovecot (mdbox, 100,000 generated messages): the summary FETCH of every
//   message in pages of 32 UIDs (UID, ENVELOPE, INTERNALDATE, BODYSTRUCTURE,
//   the listed header fields, FLAGS: the sync's real load) and, apart, UID
//   BODY.PEEK[] of the first 10,000 messages. Tagged lines included.
// - Reference: the warm server's wall time for exactly those commands and
//   responses, timed by the generator's minimal client (pipelined 16 deep,
//   read to the end; median of its runs), reported as manual time. The
//   transcript is recorded one command at a time, as a sync reads it
//   (pipelined, Dovecot interleaves the pages' responses).
// - Our side: the same bytes fed to the response parser in 64 KiB reads,
//   as from a socket; "summary" also runs every page through the summary
//   handler (FetchMessageInfoHandler) to its result, one vector of
//   MessageInfo per page, as the sync receives it; "summary-grammar" and
//   "body" decode only (body sections streamed, not kept).
// - Agreement (the harness's equal-work check): before either side of a
//   case is timed, our side decodes the transcript once and must end every
//   page on its tagged OK with every asked message, and the message count
//   must equal the server's; otherwise no ratio is printed.
// - Set-up outside the timed region: reading the files, the asked sets.
//   No durability or caches on either side beyond the server's warm state.
// The corpus folder is $VAREK_IMAP_BENCH_CORPUS, else imap-corpus beside
// this executable; it is recorded on first use (needs Dovecot).
#include "ostrel/imap/codec/ResponseParser.h"
#include "ostrel/imap/commands/FetchCommands.h"
#include "ostrel/imap/commands/FetchMessageInfoHandler.h"

#include "BenchSupport.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace ostrel::imap;

constexpr std::size_t readSize = 64 * 1024;

struct Transcript {
    std::string bytes;
    std::uint64_t messages = 0;
    std::size_t pages = 0;
    double serverSeconds = 0;
};

struct Corpus {
    Transcript summary;
    Transcript body;
    std::uint32_t page = 32;
};

fs::path corpusFolder() {
    if (const char* chosen = std::getenv("VAREK_IMAP_BENCH_CORPUS")) return chosen;
    return fs::read_symlink("/proc/self/exe").parent_path() / "imap-corpus";
}

std::string readFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("missing " + path.string());
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

void record(const fs::path& folder) {
    auto script = (fs::path(__FILE__).parent_path() / "imap-summary-corpus").string();
    auto output = folder.string();
    std::cerr << "recording the IMAP corpus into " << output << " (about a minute)\n";
    std::vector<char*> arguments{script.data(), output.data(),
                                 const_cast<char*>(MessageSummaryRequest::attributeList().c_str()), nullptr};
    pid_t child = 0;
    int status = 0;
    if (posix_spawn(&child, script.c_str(), nullptr, nullptr, arguments.data(), environ) != 0 ||
        waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("recording the IMAP corpus failed");
    }
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

Corpus loadCorpus(const fs::path& folder) {
    auto described = [&] {
        auto json = nlohmann::json::parse(readFile(folder / "server.json"));
        return json.value("attributes", "") == MessageSummaryRequest::attributeList() ? json : nlohmann::json();
    };
    auto json = fs::exists(folder / "server.json") ? described() : nlohmann::json();
    if (json.is_null()) {
        record(folder);
        json = described();
        if (json.is_null()) throw std::runtime_error("the recorded corpus names another attribute list");
    }
    Corpus corpus;
    corpus.page = json.at("page").get<std::uint32_t>();
    for (auto [name, transcript] : {std::pair{"summary", &corpus.summary}, std::pair{"body", &corpus.body}}) {
        const auto& side = json.at(name);
        transcript->bytes = readFile(folder / (std::string(name) + ".imap"));
        transcript->messages = side.at("messages").get<std::uint64_t>();
        transcript->pages = side.at("pages").get<std::size_t>();
        transcript->serverSeconds = median(side.at("seconds").get<std::vector<double>>());
    }
    return corpus;
}

const Corpus* corpus = nullptr;

// The asked sets of the pages, as the sync builds them before it sends.
std::vector<FetchMessageInfoCommand<UID>> summaryCommands() {
    std::vector<FetchMessageInfoCommand<UID>> commands;
    for (std::uint64_t first = 1; first <= corpus->summary.messages; first += corpus->page) {
        auto last = std::min<std::uint64_t>(first + corpus->page - 1, corpus->summary.messages);
        commands.emplace_back(UIDSet(UID{static_cast<std::uint32_t>(first)}, UID{static_cast<std::uint32_t>(last)}));
    }
    return commands;
}

// Feeds `bytes` to a parser in socket-sized reads, handing each response to
// `handle`.
template <class Handle>
void decode(const std::string& bytes, Handle&& handle) {
    ResponseParser parser;
    for (std::size_t at = 0; at < bytes.size(); at += readSize) {
        parser.feed(std::string_view(bytes).substr(at, readSize));
        while (auto item = parser.next())
            handle(*item);
    }
}

// Every page through its summary handler; the messages of all results.
std::uint64_t summariesThroughHandlers(const std::vector<FetchMessageInfoCommand<UID>>& commands,
                                       std::uint64_t* completePages = nullptr) {
    std::uint64_t messages = 0;
    std::size_t page = 0;
    auto handler = makeHandler(commands.at(0), "Z1");
    decode(corpus->summary.bytes, [&](const Response& response) {
        if (!handler || !handler->handle(response)) return;
        auto result = handler->takeResult();
        if (completePages && result.size() == commands[page].identifierSet.count()) ++*completePages;
        messages += result.size();
        benchmark::DoNotOptimize(result.data());
        ++page;
        handler = page < commands.size() ? makeHandler(commands[page], "Z" + std::to_string(page + 1)) : nullptr;
    });
    return messages;
}

// Decoded messages (FETCH responses) and tagged completions.
std::pair<std::uint64_t, std::uint64_t> grammarOnly(const std::string& bytes) {
    std::uint64_t fetches = 0;
    std::uint64_t completions = 0;
    decode(bytes, [&](const Response& response) {
        if (auto* event = std::get_if<FetchEvent>(&response)) {
            fetches += std::holds_alternative<FetchStart>(*event);
        } else {
            completions += std::holds_alternative<TaggedResponse>(response);
        }
        benchmark::DoNotOptimize(&response);
    });
    return {fetches, completions};
}

// Empty when our side, decoding once, does the work the server did: every
// page of the summary ends complete through its handler.
std::string summaryAgreement() {
    auto commands = summaryCommands();
    std::uint64_t completePages = 0;
    auto handled = summariesThroughHandlers(commands, &completePages);
    if (handled == corpus->summary.messages && completePages == corpus->summary.pages) return {};
    return "summary handlers produced " + std::to_string(handled) + " messages in " + std::to_string(completePages) +
           " complete pages; the server sent " + std::to_string(corpus->summary.messages) + " in " +
           std::to_string(corpus->summary.pages);
}

// The same for decoding alone: every message and every completion.
std::string grammarAgreement(const Transcript& transcript) {
    auto [fetches, completions] = grammarOnly(transcript.bytes);
    if (fetches == transcript.messages && completions == transcript.pages) return {};
    return "the parser decoded " + std::to_string(fetches) + " messages and " + std::to_string(completions) +
           " completions; the server sent " + std::to_string(transcript.messages) + " and " +
           std::to_string(transcript.pages);
}

// The corpus, loaded (or recorded) on first use; a run without one stops.
const Corpus& loadedCorpus() {
    static const Corpus* loaded = [] {
        try {
            static Corpus read = loadCorpus(corpusFolder());
            return &read;
        } catch (const std::exception& error) {
            std::cerr << "ImapParserBench: " << error.what() << "\n";
            std::exit(1);
        }
    }();
    corpus = loaded;
    return *loaded;
}

struct Case {
    const char* name;
    const Transcript* (*transcript)(const Corpus&);
    bool throughHandlers;
};

const Case cases[] = {
    {"imap-summary", [](const Corpus& c) { return &c.summary; }, true},
    {"imap-summary-grammar", [](const Corpus& c) { return &c.summary; }, false},
    {"imap-body", [](const Corpus& c) { return &c.body; }, false},
};

const Transcript& checkedTranscript(const Case& chosen) {
    const auto* transcript = chosen.transcript(loadedCorpus());
    varek::bench::requireEqualWork(
        chosen.name, [&] { return chosen.throughHandlers ? summaryAgreement() : grammarAgreement(*transcript); });
    return *transcript;
}

// Messages per second (the harness shows one rate per side).
void setRates(benchmark::State& state, const Transcript& transcript) {
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * transcript.messages));
}

void varekSide(benchmark::State& state, const Case* chosen) {
    const auto& transcript = checkedTranscript(*chosen);
    if (chosen->throughHandlers) {
        auto commands = summaryCommands();
        for (auto _ : state)
            benchmark::DoNotOptimize(summariesThroughHandlers(commands));
    } else {
        for (auto _ : state)
            benchmark::DoNotOptimize(grammarOnly(transcript.bytes));
    }
    setRates(state, transcript);
}

// The server's recorded wall time for the same transcript.
void referenceSide(benchmark::State& state, const Case* chosen) {
    const auto& transcript = checkedTranscript(*chosen);
    for (auto _ : state)
        state.SetIterationTime(transcript.serverSeconds);
    setRates(state, transcript);
}

const bool registered = [] {
    for (const auto& chosen : cases) {
        std::string name = chosen.name;
        benchmark::RegisterBenchmark((name + "/varek").c_str(), varekSide, &chosen)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((name + "/reference").c_str(), referenceSide, &chosen)
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    // A sync must never wait on the client: at least three times the
    // server's pace.
    return varek::bench::setGoal("imap-summary", 1.0 / 3);
}();

} // namespace

VAREK_BENCH_MAIN()
