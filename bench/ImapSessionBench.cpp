// Header sync through the IMAP session against one raw FETCH.
//
// Equal-work contract. Input: a mailbox of 10,000 seeded messages (100,000
// with VAREK_BENCH_IMAP_100K=1) in the kit's Dovecot with mdbox storage,
// selected once on each side over implicit TLS to the same listener.
// Output: every message's summary items (UID, ENVELOPE, INTERNALDATE,
// BODYSTRUCTURE, the fixed header fields, FLAGS).
//   varek:     IMAPServer::fetchMessageInfoStream over the mailbox's UIDs, in
//              its pages of 25 UIDs, every MessageInfo read by the consumer;
//              parsed, decoded and built into values.
//   reference: one "UID FETCH 1:* (...)" with the same items written to the
//              socket and read to its tagged end by a minimal client that only
//              counts the FETCH responses (no parsing): the floor for the
//              same bytes over the same TLS.
// Durability and caches: nothing is written; the server's caches are warm
// for both (one untimed pass of each before the timings). Set-up (start,
// seeding, connect, login, SELECT) is outside the timed region. Both sides
// are checked to see every message before timing. Peak memory: the
// process's resident high-water mark during each pass (reset before it),
// which stays flat in the message count when summaries are consumed a page at
// a time. Goal: within 1.3x of the reference.
#include "ostrel/imap/FetchCommands.h"
#include "ostrel/imap/session/IMAPServer.h"
#include "support/DovecotServer.h"

#include <benchmark/benchmark.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

namespace asio = boost::asio;
using namespace ostrel::imap;

std::size_t messageCount() { return std::getenv("VAREK_BENCH_IMAP_100K") ? 100'000 : 10'000; }

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Resets the resident high-water mark (Linux: clear_refs 5) and reads it.
void resetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }
double peakMemoryMiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

template <class T>
T runUntilDone(asio::io_context& io, asio::any_io_executor executor, asio::awaitable<T> work) {
    std::exception_ptr failure;
    std::optional<T> result;
    asio::co_spawn(executor, std::move(work), [&](std::exception_ptr error, T value) {
        failure = error;
        if (!error) result.emplace(std::move(value));
    });
    io.restart();
    while (!result && !failure) io.run_one();
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
}

struct Fixture {
    asio::io_context io;
    varek::testkit::DovecotServer dovecot;
    std::unique_ptr<IMAPServer> session;
    std::size_t seeded = 0;

    IMAPServer::Configuration configuration() const {
        IMAPServer::Configuration settings;
        settings.host = dovecot.host();
        settings.port = dovecot.imapsPort();
        settings.useImplicitTLS = true;
        settings.pinnedCertificates =
            std::vector<ostrel::net::PinnedCertificate>{{fileText(dovecot.caCertPath()), true}};
        return settings;
    }

    static asio::awaitable<std::size_t> seed(IMAPServer& server, std::string password, std::size_t count) {
        co_await server.connect();
        co_await server.login("alice", password);
        auto status = co_await server.selectMailbox("INBOX");
        for (auto i = static_cast<std::size_t>(status.messageCount); i < count; ++i) {
            std::string message = "From: sender" + std::to_string(i % 97) + "@varek.test\r\nTo: alice@varek.test\r\n"
                                  "Subject: seeded message " + std::to_string(i) +
                                  "\r\nMessage-ID: <" + std::to_string(i) + "@varek.test>\r\n"
                                  "Date: Thu, 17 Dec 2026 01:00:00 +0000\r\n\r\nBody of message " +
                                  std::to_string(i) + "\r\n";
            std::vector<Flag> flags;
            co_await server.append(std::move(message), "INBOX", flags, std::nullopt);
        }
        status = co_await server.selectMailbox("INBOX");
        co_return static_cast<std::size_t>(status.messageCount);
    }

    Fixture() {
        varek::testkit::DovecotServer::Variant mdbox;
        mdbox.mdbox = true;
        dovecot.start(varek::testkit::DovecotServer::Options{}, mdbox);
        session = std::make_unique<IMAPServer>(io.get_executor(), configuration());
        seeded = runUntilDone(io, session->executor(), seed(*session, dovecot.user("alice").password, messageCount()));
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

asio::awaitable<std::size_t> headerSync(IMAPServer& server, std::size_t count) {
    auto stream = server.fetchMessageInfoStream(UIDSet(UID{1}, UID{static_cast<std::uint32_t>(count)}));
    std::size_t seen = 0;
    while (auto info = co_await stream.next()) {
        benchmark::DoNotOptimize(info->subject);
        ++seen;
    }
    co_return seen;
}

// The minimal client: TLS, LOGIN, SELECT once; then one raw FETCH per pass.
class RawClient {
public:
    RawClient(asio::io_context& io, Fixture& setup)
        : context_(asio::ssl::context::tls_client), stream_(io, context_) {
        context_.load_verify_file(setup.dovecot.caCertPath());
        stream_.set_verify_mode(asio::ssl::verify_peer);
        stream_.set_verify_callback(asio::ssl::host_name_verification(setup.dovecot.host()));
        asio::ip::tcp::resolver resolver(io);
        asio::connect(stream_.next_layer(), resolver.resolve(setup.dovecot.host(), std::to_string(setup.dovecot.imapsPort())));
        stream_.next_layer().set_option(asio::ip::tcp::no_delay(true));
        stream_.handshake(asio::ssl::stream_base::client);
        readUntilTagged("*");
        command("L LOGIN alice " + setup.dovecot.user("alice").password, "L");
        command("S SELECT INBOX", "S");
    }

    // Writes the FETCH and reads to its tagged end; the number of FETCH
    // responses seen.
    std::size_t fetchAll() {
        return command("F UID FETCH 1:* " + MessageSummaryRequest::attributeList(), "F");
    }

private:
    std::size_t command(const std::string& line, const std::string& tag) {
        asio::write(stream_, asio::buffer(line + "\r\n"));
        return readUntilTagged(tag);
    }

    // Reads whole buffers and scans them for line starts; a literal's bytes
    // are scanned too, which only counts a line that starts with "* " and
    // contains " FETCH (" (none of the seeded header bytes do).
    std::size_t readUntilTagged(const std::string& tag) {
        const std::string end = tag == "*" ? "* OK" : tag + " ";
        std::size_t fetches = 0;
        for (;;) {
            auto newline = buffer_.find("\r\n");
            while (newline != std::string::npos) {
                std::string_view line(buffer_.data(), newline);
                if (line.starts_with(end)) {
                    buffer_.erase(0, newline + 2);
                    return fetches;
                }
                if (line.starts_with("* ") && line.find(" FETCH (") != std::string_view::npos) ++fetches;
                buffer_.erase(0, newline + 2);
                newline = buffer_.find("\r\n");
            }
            char chunk[65536];
            const auto count = stream_.read_some(asio::buffer(chunk));
            buffer_.append(chunk, count);
        }
    }

    asio::ssl::context context_;
    asio::ssl::stream<asio::ip::tcp::socket> stream_;
    std::string buffer_;
};

void HeaderSync_varek(benchmark::State& state) {
    auto& setup = fixture();
    const auto expected = setup.seeded;
    if (runUntilDone(setup.io, setup.session->executor(), headerSync(*setup.session, expected)) != expected) {
        state.SkipWithError("the session did not see every message");
        return;
    }
    resetPeakMemory();
    for (auto _ : state) {
        benchmark::DoNotOptimize(runUntilDone(setup.io, setup.session->executor(), headerSync(*setup.session, expected)));
    }
    state.counters["messages"] = static_cast<double>(expected);
    state.counters["messages/s"] = benchmark::Counter(static_cast<double>(expected), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peakMiB"] = peakMemoryMiB();
}

void HeaderSync_reference(benchmark::State& state) {
    auto& setup = fixture();
    RawClient client(setup.io, setup);
    if (client.fetchAll() != setup.seeded) {
        state.SkipWithError("the raw client did not see every message");
        return;
    }
    resetPeakMemory();
    for (auto _ : state) benchmark::DoNotOptimize(client.fetchAll());
    state.counters["messages"] = static_cast<double>(setup.seeded);
    state.counters["messages/s"] = benchmark::Counter(static_cast<double>(setup.seeded), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peakMiB"] = peakMemoryMiB();
}

} // namespace

BENCHMARK(HeaderSync_varek)->Name("HeaderSync/varek")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(HeaderSync_reference)->Name("HeaderSync/reference")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

namespace {

// Collects the real time of every run so that main can print the ratio of
// each repetition's pair beside the goal.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            auto& times = run.benchmark_name().starts_with("HeaderSync/varek") ? varek : reference;
            times.push_back(run.GetAdjustedRealTime());
            (run.benchmark_name().starts_with("HeaderSync/varek") ? varekPeak : referencePeak) =
                run.counters.count("peakMiB") ? double(run.counters.at("peakMiB")) : 0;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::vector<double> varek;
    std::vector<double> reference;
    double varekPeak = 0;
    double referencePeak = 0;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto pairs = std::min(reporter.varek.size(), reporter.reference.size());
    if (pairs > 0) {
        std::vector<double> ratios;
        for (std::size_t i = 0; i < pairs; ++i) ratios.push_back(reporter.varek[i] / reporter.reference[i]);
        std::sort(ratios.begin(), ratios.end());
        std::printf("HeaderSync %zu messages: varek/reference min %.2f median %.2f max %.2f (goal: within 1.3x); "
                    "peak memory varek %.1f MiB, reference %.1f MiB (goal: flat in the message count)\n",
                    messageCount(), ratios.front(), ratios[ratios.size() / 2], ratios.back(), reporter.varekPeak,
                    reporter.referencePeak);
    }
    benchmark::Shutdown();
    return 0;
}
