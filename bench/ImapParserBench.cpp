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
// - Agreement: before any timing, our side decodes each transcript once and
//   must end every page on its tagged OK with every asked message, and the
//   message count must equal the server's; otherwise the benchmark exits
//   with an error instead of printing a ratio.
// - Set-up outside the timed region: reading the files, the asked sets.
//   No durability or caches on either side beyond the server's warm state.
// The corpus folder is $VAREK_IMAP_BENCH_CORPUS, else imap-corpus beside
// this executable; it is recorded on first use (needs Dovecot).
#include "ostrel/imap/commands/FetchCommands.h"
#include "ostrel/imap/commands/FetchMessageInfoHandler.h"
#include "ostrel/imap/codec/ResponseParser.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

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

fs::path corpusFolder(const char* program) {
    if (const char* chosen = std::getenv("VAREK_IMAP_BENCH_CORPUS")) return chosen;
    return fs::absolute(program).parent_path() / "imap-corpus";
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
        while (auto item = parser.next()) handle(*item);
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

// Fails unless our side, decoding once, does the work the server did.
void checkAgreement() {
    auto commands = summaryCommands();
    std::uint64_t completePages = 0;
    auto handled = summariesThroughHandlers(commands, &completePages);
    if (handled != corpus->summary.messages || completePages != corpus->summary.pages) {
        throw std::runtime_error("summary handlers produced " + std::to_string(handled) + " messages in " +
                                 std::to_string(completePages) + " complete pages; the server sent " +
                                 std::to_string(corpus->summary.messages) + " in " +
                                 std::to_string(corpus->summary.pages));
    }
    for (const auto* transcript : {&corpus->summary, &corpus->body}) {
        auto [fetches, completions] = grammarOnly(transcript->bytes);
        if (fetches != transcript->messages || completions != transcript->pages) {
            throw std::runtime_error("the parser decoded " + std::to_string(fetches) + " messages and " +
                                     std::to_string(completions) + " completions; the server sent " +
                                     std::to_string(transcript->messages) + " and " +
                                     std::to_string(transcript->pages));
        }
    }
}

void setRates(benchmark::State& state, const Transcript& transcript) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * transcript.bytes.size()));
    state.counters["messages/s"] = benchmark::Counter(static_cast<double>(state.iterations() * transcript.messages),
                                                      benchmark::Counter::kIsRate);
}

void summaryVarek(benchmark::State& state) {
    auto commands = summaryCommands();
    for (auto _ : state) benchmark::DoNotOptimize(summariesThroughHandlers(commands));
    setRates(state, corpus->summary);
}

void grammarVarek(benchmark::State& state, const Transcript* transcript) {
    for (auto _ : state) benchmark::DoNotOptimize(grammarOnly(transcript->bytes));
    setRates(state, *transcript);
}

void serverReference(benchmark::State& state, const Transcript* transcript) {
    for (auto _ : state) state.SetIterationTime(transcript->serverSeconds);
    state.counters["messages/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * transcript->messages) /
                           (static_cast<double>(state.iterations()) * transcript->serverSeconds));
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    static Corpus loaded;
    try {
        loaded = loadCorpus(corpusFolder(argv[0]));
        corpus = &loaded;
        checkAgreement();
    } catch (const std::exception& error) {
        std::cerr << "ImapParserBench: " << error.what() << "\n";
        return 1;
    }
    benchmark::RegisterBenchmark("imap-summary/varek", summaryVarek)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("imap-summary/reference", serverReference, &loaded.summary)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("imap-summary-grammar/varek", grammarVarek, &loaded.summary)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("imap-summary-grammar/reference", serverReference, &loaded.summary)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("imap-body/varek", grammarVarek, &loaded.body)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("imap-body/reference", serverReference, &loaded.body)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
