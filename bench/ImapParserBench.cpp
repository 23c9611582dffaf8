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
//   read to the end), reported as manual time. The generator keeps the
//   server running and times one run per repetition, asked between our
//   side's repetitions, so a change of machine load falls on both sides.
//   The transcript is recorded one command at a time, as a sync reads it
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
// The corpus is recorded at every run (needs Dovecot) into
// $VAREK_IMAP_BENCH_CORPUS, else imap-corpus beside this executable; with
// VAREK_BENCH_SMOKE=1 it holds 2,000 messages instead of 100,000.
#include "ostrel/imap/codec/ResponseParser.h"
#include "ostrel/imap/commands/FetchCommands.h"
#include "ostrel/imap/commands/FetchMessageInfoHandler.h"

#include "BenchSupport.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace ostrel::imap;

constexpr std::size_t readSize = 64 * 1024;

struct Transcript {
    std::string bytes;
    std::uint64_t messages = 0;
    std::size_t pages = 0;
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

// The generator, running: it records the corpus, keeps its server warm and
// times one run of a load whenever asked.
class Server {
public:
    explicit Server(const fs::path& folder) {
        auto script = (fs::path(__FILE__).parent_path() / "imap-summary-corpus").string();
        auto output = folder.string();
        std::string messages = "--messages=" + std::to_string(varek::bench::smoke() ? 2000 : 100000);
        std::string bodies = "--body-messages=" + std::to_string(varek::bench::smoke() ? 500 : 10000);
        std::vector<char*> arguments{
            script.data(),   output.data(), const_cast<char*>(MessageSummaryRequest::attributeList().c_str()),
            messages.data(), bodies.data(), nullptr};
        // A generator that died shows as an empty answer, not as SIGPIPE.
        std::signal(SIGPIPE, SIG_IGN);
        int requests[2];
        int answers[2];
        if (pipe2(requests, O_CLOEXEC) != 0 || pipe2(answers, O_CLOEXEC) != 0) {
            throw std::runtime_error("no pipe for the IMAP corpus generator");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, requests[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, answers[1], STDOUT_FILENO);
        std::cerr << "recording the IMAP corpus into " << output << " (about a minute)\n";
        const int spawned = posix_spawn(&child_, script.c_str(), &actions, nullptr, arguments.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(requests[0]);
        ::close(answers[1]);
        if (spawned != 0) {
            ::close(requests[1]);
            ::close(answers[0]);
            throw std::runtime_error("the IMAP corpus generator did not start");
        }
        requests_ = fdopen(requests[1], "w");
        answers_ = fdopen(answers[0], "r");
        if (const auto line = readLine(); line != "ready") {
            throw std::runtime_error("recording the IMAP corpus failed" + (line.empty() ? "" : ": " + line));
        }
    }
    ~Server() {
        if (requests_ != nullptr) std::fclose(requests_); // the end of its input stops the server
        if (answers_ != nullptr) std::fclose(answers_);
        int status = 0;
        waitpid(child_, &status, 0);
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Seconds the warm server took for one run of `load` ("summary", "body").
    double time(const std::string& load) {
        std::fprintf(requests_, "%s\n", load.c_str());
        std::fflush(requests_);
        const auto line = readLine();
        try {
            return std::stod(line);
        } catch (const std::exception&) {
            throw std::runtime_error("the IMAP server's timing failed: " + line);
        }
    }

private:
    std::string readLine() {
        char buffer[512];
        if (std::fgets(buffer, sizeof buffer, answers_) == nullptr) return {};
        std::string line(buffer);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        return line;
    }

    pid_t child_ = 0;
    std::FILE* requests_ = nullptr;
    std::FILE* answers_ = nullptr;
};

Corpus loadCorpus(const fs::path& folder) {
    auto json = nlohmann::json::parse(readFile(folder / "server.json"));
    if (json.value("attributes", "") != MessageSummaryRequest::attributeList()) {
        throw std::runtime_error("the recorded corpus names another attribute list");
    }
    Corpus corpus;
    corpus.page = json.at("page").get<std::uint32_t>();
    for (auto [name, transcript] : {std::pair{"summary", &corpus.summary}, std::pair{"body", &corpus.body}}) {
        const auto& side = json.at(name);
        transcript->bytes = readFile(folder / (std::string(name) + ".imap"));
        transcript->messages = side.at("messages").get<std::uint64_t>();
        transcript->pages = side.at("pages").get<std::size_t>();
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

Server* server = nullptr;

// The corpus, recorded on first use; a run without one stops.
const Corpus& loadedCorpus() {
    static const Corpus* loaded = [] {
        try {
            static Server running(corpusFolder());
            server = &running;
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
    const char* load; // the generator's name of the same commands
    bool throughHandlers;
};

const Case cases[] = {
    {"imap-summary", [](const Corpus& c) { return &c.summary; }, "summary", true},
    {"imap-summary-grammar", [](const Corpus& c) { return &c.summary; }, "summary", false},
    {"imap-body", [](const Corpus& c) { return &c.body; }, "body", false},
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

// The warm server's wall time for the same commands, timed now.
void referenceSide(benchmark::State& state, const Case* chosen) {
    const auto& transcript = checkedTranscript(*chosen);
    for (auto _ : state)
        state.SetIterationTime(server->time(chosen->load));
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
