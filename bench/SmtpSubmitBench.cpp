// SMTP submission throughput to the kit's recording SMTP server on loopback:
// the session against Python's smtplib doing the same work on the same
// server.
//
// Equal-work contract: each side opens one connection, upgrades it with
// STARTTLS (verifying the kit's CA), authenticates with AUTH PLAIN, submits
// the same messages, byte for byte, read from the same files (case
// "small": 100 messages of 50 KB; case "large": one message of 25 MiB), each
// to one recipient, and ends with QUIT. The time runs from before connecting
// to after QUIT; starting the interpreter and reading the files are not
// timed. The server's spool is emptied between runs, outside the timing.
// Before timing, each side submits the case once and the sink must hold
// exactly the case's messages, byte for byte, from the sink's login.
// Goal: ratio varek/reference at most 1.0.

#include "ostrel/smtp/SMTPServer.h"

#include "BenchSupport.h"
#include "support/SmtpSink.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

varek::testkit::SmtpSink& sink() {
    static auto* server = [] {
        // The session's progress records would mix with the results on
        // standard output.
        ostrel::log::labelledLogger("com.plenvia.Ostrel.SMTPServer")->set_level(spdlog::level::warn);
        auto* started = new varek::testkit::SmtpSink;
        started->start();
        return started;
    }();
    return *server;
}

std::string message(std::size_t size, int number) {
    std::string text = "From: sender@varek.test\r\nTo: bob@varek.test\r\nSubject: bench " + std::to_string(number) +
                       "\r\nMessage-ID: <bench" + std::to_string(number) + "@varek.test>\r\n\r\n";
    for (std::size_t line = 0; text.size() < size; ++line) {
        text += (line % 50 == 0 ? "." : "") + std::to_string(line) + std::string(72, 'm') + "\r\n";
    }
    return text;
}

struct Corpus {
    std::vector<std::string> messages;
    fs::path folder;
};

// The messages of a case, also written to files for the reference.
const Corpus& corpus(bool large) {
    static std::map<bool, Corpus> cases;
    auto& entry = cases[large];
    if (!entry.messages.empty()) return entry;
    entry.folder = fs::temp_directory_path() / (large ? "varek-smtp-bench-large" : "varek-smtp-bench-small");
    fs::create_directories(entry.folder);
    const int count = large ? 1 : 100;
    for (int i = 0; i < count; ++i) {
        entry.messages.push_back(message(large ? 25 * 1024 * 1024 : 50 * 1000, i));
        std::ofstream(entry.folder / (std::to_string(i) + ".eml"), std::ios::binary) << entry.messages.back();
    }
    return entry;
}

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

boost::asio::awaitable<void> submitAll(ostrel::smtp::SMTPServer& server, const Corpus& work) {
    co_await server.connect();
    co_await server.authenticate(sink().login(), sink().password());
    for (const auto& text : work.messages) {
        std::vector<std::string> recipients = {"bob@varek.test"};
        co_await server.sendRawEmail(text, sink().login(), std::move(recipients));
    }
    co_await server.disconnect();
}

// One submission of the case by the session; returns its seconds.
double submitWithSession(const Corpus& work) {
    boost::asio::io_context io;
    std::vector<ostrel::net::PinnedCertificate> pins{{fileText(sink().caCertPath()), true}};
    ostrel::smtp::SMTPServer server(io.get_executor(), {sink().host(), sink().port(), false, pins});
    std::exception_ptr failure;
    const auto start = Clock::now();
    boost::asio::co_spawn(server.executor(), submitAll(server, work),
                          [&](std::exception_ptr error) { failure = error; });
    io.run();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (failure) std::rethrow_exception(failure);
    return seconds;
}

double submitWithReference(const Corpus& work);

// What differs between the case's messages and what the sink received.
std::string receivedDifference(const Corpus& work) {
    const auto received = sink().receivedMessages();
    if (received.size() != work.messages.size()) {
        return "the sink holds " + std::to_string(received.size()) + " messages, not " +
               std::to_string(work.messages.size());
    }
    for (std::size_t i = 0; i < received.size(); ++i) {
        if (received[i].data != work.messages[i]) return "message " + std::to_string(i) + " arrived changed";
        if (received[i].authLogin != sink().login()) return "message " + std::to_string(i) + " was not authenticated";
    }
    return {};
}

void requireBothDeliver(bool large) {
    varek::bench::requireEqualWork(large ? "large" : "small", [large]() -> std::string {
        const auto& work = corpus(large);
        sink().clear();
        submitWithSession(work);
        if (auto difference = receivedDifference(work); !difference.empty()) return "session: " + difference;
        sink().clear();
        submitWithReference(work);
        if (auto difference = receivedDifference(work); !difference.empty()) return "reference: " + difference;
        return {};
    });
}

void varek(benchmark::State& state, bool large) {
    requireBothDeliver(large);
    const auto& work = corpus(large);
    for (auto _ : state) {
        sink().clear();
        state.SetIterationTime(submitWithSession(work));
    }
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(work.messages.size() * work.messages.front().size()));
}

constexpr const char* referenceScript = R"(
import glob, os, smtplib, ssl, sys, time
host, port, ca, login, password, folder = sys.argv[1:7]
files = sorted(glob.glob(os.path.join(folder, "*.eml")), key=lambda p: int(os.path.basename(p)[:-4]))
messages = [open(p, "rb").read() for p in files]
context = ssl.create_default_context(cafile=ca)
start = time.perf_counter()
client = smtplib.SMTP(host, int(port))
client.starttls(context=context)
client.login(login, password)
for data in messages:
    client.sendmail(login, ["bob@varek.test"], data)
client.quit()
print(time.perf_counter() - start)
)";

// One submission of the case by smtplib; returns its own timing's seconds.
double submitWithReference(const Corpus& work) {
    const auto script = fs::temp_directory_path() / "varek-smtp-bench-reference.py";
    std::ofstream(script) << referenceScript;
    const std::string command = "/usr/bin/python3 " + script.string() + " " + sink().host() + " " +
                                std::to_string(sink().port()) + " " + sink().caCertPath() + " " + sink().login() + " " +
                                sink().password() + " " + work.folder.string();
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run the reference");
    char output[64] = {};
    const bool read = std::fgets(output, sizeof output, pipe) != nullptr;
    if (pclose(pipe) != 0 || !read) throw std::runtime_error("the reference failed");
    return std::stod(output);
}

void reference(benchmark::State& state, bool large) {
    requireBothDeliver(large);
    const auto& work = corpus(large);
    for (auto _ : state) {
        sink().clear();
        state.SetIterationTime(submitWithReference(work));
    }
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(work.messages.size() * work.messages.front().size()));
}

BENCHMARK_CAPTURE(varek, small, false)->Name("small/varek")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(reference, small, false)->Name("small/reference")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(varek, large, true)->Name("large/varek")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(reference, large, true)->Name("large/reference")->UseManualTime()->Unit(benchmark::kMillisecond);

const bool goalsSet = varek::bench::setGoal("small", 1.0) && varek::bench::setGoal("large", 1.0);

} // namespace

VAREK_BENCH_MAIN()
