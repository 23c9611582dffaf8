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
//
// ConnectLogin: a new session's TCP connect, TLS handshake (same certificate
// check: the kit's CA), greeting, LOGIN and LOGOUT, against the openssl
// command-line client doing the same handshake and sending the same LOGIN and
// LOGOUT. The reference also pays for starting its process; no goal is set.
#include "ostrel/imap/commands/FetchCommands.h"
#include "ostrel/imap/session/IMAPServer.h"

#include "PeakMemory.h"
#include "support/Command.h"
#include "support/DovecotServer.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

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


template <class T>
T runUntilDone(asio::io_context& io, asio::any_io_executor executor, asio::awaitable<T> work) {
    std::exception_ptr failure;
    std::optional<T> result;
    asio::co_spawn(executor, std::move(work), [&](std::exception_ptr error, T value) {
        failure = error;
        if (!error) result.emplace(std::move(value));
    });
    io.restart();
    while (!result && !failure)
        io.run_one();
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
        auto status = co_await server.selectMailbox(MailboxName::inbox());
        for (auto i = static_cast<std::size_t>(status.messageCount); i < count; ++i) {
            std::string message = "From: sender" + std::to_string(i % 97) +
                                  "@varek.test\r\nTo: alice@varek.test\r\n"
                                  "Subject: seeded message " +
                                  std::to_string(i) + "\r\nMessage-ID: <" + std::to_string(i) +
                                  "@varek.test>\r\n"
                                  "Date: Thu, 17 Dec 2026 01:00:00 +0000\r\n\r\nBody of message " +
                                  std::to_string(i) + "\r\n";
            std::vector<Flag> flags;
            co_await server.append(std::move(message), MailboxName::inbox(), flags, std::nullopt);
        }
        status = co_await server.selectMailbox(MailboxName::inbox());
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
    RawClient(asio::io_context& io, Fixture& setup) : context_(asio::ssl::context::tls_client), stream_(io, context_) {
        context_.load_verify_file(setup.dovecot.caCertPath());
        stream_.set_verify_mode(asio::ssl::verify_peer);
        stream_.set_verify_callback(asio::ssl::host_name_verification(setup.dovecot.host()));
        asio::ip::tcp::resolver resolver(io);
        asio::connect(stream_.next_layer(),
                      resolver.resolve(setup.dovecot.host(), std::to_string(setup.dovecot.imapsPort())));
        stream_.next_layer().set_option(asio::ip::tcp::no_delay(true));
        stream_.handshake(asio::ssl::stream_base::client);
        readUntilTagged("*");
        command("L LOGIN alice " + setup.dovecot.user("alice").password, "L");
        command("S SELECT INBOX", "S");
    }

    // Writes the FETCH and reads to its tagged end; the number of FETCH
    // responses seen.
    std::size_t fetchAll() { return command("F UID FETCH 1:* " + MessageSummaryRequest::attributeList(), "F"); }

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
    varek::bench::resetPeakMemory();
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            runUntilDone(setup.io, setup.session->executor(), headerSync(*setup.session, expected)));
    }
    state.counters["messages"] = static_cast<double>(expected);
    state.counters["messages/s"] =
        benchmark::Counter(static_cast<double>(expected), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peakMiB"] = varek::bench::peakMemoryMiB();
}

void HeaderSync_reference(benchmark::State& state) {
    auto& setup = fixture();
    RawClient client(setup.io, setup);
    if (client.fetchAll() != setup.seeded) {
        state.SkipWithError("the raw client did not see every message");
        return;
    }
    varek::bench::resetPeakMemory();
    for (auto _ : state)
        benchmark::DoNotOptimize(client.fetchAll());
    state.counters["messages"] = static_cast<double>(setup.seeded);
    state.counters["messages/s"] =
        benchmark::Counter(static_cast<double>(setup.seeded), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peakMiB"] = varek::bench::peakMemoryMiB();
}

asio::awaitable<bool> connectLoginLogout(IMAPServer& server, std::string password) {
    co_await server.connect();
    co_await server.login("alice", std::move(password));
    co_await server.logout();
    co_return true;
}

void ConnectLogin_varek(benchmark::State& state) {
    auto& setup = fixture();
    const auto password = setup.dovecot.user("alice").password;
    for (auto _ : state) {
        IMAPServer server(setup.io.get_executor(), setup.configuration());
        benchmark::DoNotOptimize(runUntilDone(setup.io, server.executor(), connectLoginLogout(server, password)));
    }
}

void ConnectLogin_reference(benchmark::State& state) {
    auto& setup = fixture();
    const std::string script = "/tmp/varek-bench-login-" + std::to_string(::getpid());
    std::ofstream(script) << "a LOGIN alice " << setup.dovecot.user("alice").password << "\r\nb LOGOUT\r\n";
    const std::vector<std::string> argv{
        "openssl",    "s_client",
        "-quiet",     "-verify_return_error",
        "-CAfile",    setup.dovecot.caCertPath(),
        "-verify_ip", setup.dovecot.host(),
        "-connect",   setup.dovecot.host() + ":" + std::to_string(setup.dovecot.imapsPort())};
    const auto check = varek::testkit::runCommand(argv, script);
    if (check.output.find("a OK") == std::string::npos) {
        state.SkipWithError("the openssl client did not log in");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(varek::testkit::runCommand(argv, script).exitStatus);
    std::remove(script.c_str());
}

} // namespace

BENCHMARK(ConnectLogin_varek)->Name("ConnectLogin/varek")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(ConnectLogin_reference)
    ->Name("ConnectLogin/reference")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);
BENCHMARK(HeaderSync_varek)->Name("HeaderSync/varek")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(HeaderSync_reference)
    ->Name("HeaderSync/reference")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

namespace {

// Collects the real time of every run, by case and side, so that main can
// print the ratio of each repetition's pair beside the goal.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    struct Side {
        std::vector<double> times;
        double peakMiB = 0;
    };
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            const auto name = run.benchmark_name();
            const auto slash = name.find('/');
            auto& side = name.compare(slash + 1, 5, "varek") == 0 ? cases[name.substr(0, slash)].first
                                                                  : cases[name.substr(0, slash)].second;
            side.times.push_back(run.GetAdjustedRealTime());
            if (run.counters.count("peakMiB")) side.peakMiB = run.counters.at("peakMiB");
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, std::pair<Side, Side>> cases;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const auto& [name, sides] : reporter.cases) {
        const auto& [varek, reference] = sides;
        const auto pairs = std::min(varek.times.size(), reference.times.size());
        if (pairs == 0) continue;
        std::vector<double> ratios;
        for (std::size_t i = 0; i < pairs; ++i)
            ratios.push_back(varek.times[i] / reference.times[i]);
        std::sort(ratios.begin(), ratios.end());
        const bool sync = name == "HeaderSync";
        std::printf("%s%s: varek/reference min %.2f median %.2f max %.2f (goal: %s)", name.c_str(),
                    sync ? (" " + std::to_string(messageCount()) + " messages").c_str() : "", ratios.front(),
                    ratios[ratios.size() / 2], ratios.back(),
                    sync ? "within 1.3x" : "none; the reference also starts a process");
        if (sync) {
            std::printf("; peak memory varek %.1f MiB, reference %.1f MiB (goal: flat in the message count)",
                        varek.peakMiB, reference.peakMiB);
        }
        std::printf("\n");
    }
    benchmark::Shutdown();
    return 0;
}
