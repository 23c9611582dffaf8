// A header page through the IMAP service against the same UID FETCH written
// by a raw client.
//
// Equal-work contract. Input: a mailbox of 1,000 seeded messages in the
// kit's Dovecot, selected once on each side over implicit TLS to the same
// listener. Output: the summaries of the 500 messages with the UIDs 501 to
// 1000.
//   varek:     IMAPService::fetchHeadersInUIDRange(mailbox, 501, 1000) on a
//              connected, signed-in service whose mailbox is selected: the
//              gated and timed frame, the session's pages of 25 UIDs, every
//              summary parsed and built into an IMAPMessageHeader (snippet,
//              attachments, identity-header budget).
//   reference: one "UID FETCH 501:1000 (...)" with the session's summary
//              items written to the socket and read to its tagged end by a
//              minimal client that only counts the FETCH responses (no
//              parsing): the floor for the same bytes over the same TLS.
// Both sides are checked to return 500 messages before timing; the server's
// caches are warm for both (the check is an untimed pass of each). Peak
// memory: the process's resident high-water mark over each side's passes
// (reset before them), printed after each side's passes. Goal: within 1.2x
// of the reference. The service reads the page in the session's FETCHes of
// 25 UIDs, several out at once, where the reference sends one.
#include "BenchSupport.h"
#include "PeakMemory.h"
#include "ostrel/imap/commands/FetchCommands.h"
#include "ostrel/imap/session/IMAPServer.h"
#include "support/DovecotServer.h"
#include "varek/foundation/NetworkRuntime.h"
#include "varek/foundation/Task.h"
#include "varek/services/imap/IMAPService.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <openssl/ssl.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

namespace asio = boost::asio;
using varek::services::IMAPService;

constexpr int seededMessages = 1000;
constexpr std::uint32_t firstUID = 501;
constexpr std::uint32_t lastUID = 1000;
const std::string mailbox = "BenchPage";

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}


class CAPins final : public varek::foundation::TLSPinningStoring {
public:
    explicit CAPins(std::string pem) : pem_(std::move(pem)) {}
    std::vector<varek::foundation::TLSCertificatePin> pinnedCertificates(std::string_view) const override {
        return {{std::vector<std::uint8_t>(pem_.begin(), pem_.end()), varek::foundation::TLSCertificatePinFormat::pem}};
    }

private:
    std::string pem_;
};

template <typename T>
T await(varek::foundation::NetworkRuntime& network, asio::awaitable<T> work) {
    return varek::foundation::spawnTask(network.executor(), std::move(work), nullptr).waitBlocking();
}

asio::awaitable<void> seed(ostrel::imap::IMAPServer* session, std::string password) {
    co_await session->connect();
    co_await session->login("alice", password);
    co_await session->createMailbox(ostrel::imap::MailboxName::fromText(mailbox));
    for (int i = 1; i <= seededMessages; ++i) {
        std::string message = "From: Sender " + std::to_string(i % 97) + " <sender" + std::to_string(i % 97) +
                              "@varek.test>\r\nTo: alice@varek.test\r\nSubject: page message " + std::to_string(i) +
                              "\r\nMessage-ID: <page." + std::to_string(i) +
                              "@varek.test>\r\nDate: Thu, 17 Dec 2026 01:00:00 +0000\r\n\r\nBody " +
                              std::to_string(i) + "\r\n";
        co_await session->append(std::move(message), ostrel::imap::MailboxName::fromText(mailbox), {}, std::nullopt);
    }
    co_await session->disconnect();
}

asio::awaitable<void> openService(std::shared_ptr<IMAPService> service, std::string password) {
    co_await service->connect();
    co_await service->login("alice", password);
    co_await service->selectMailbox(mailbox);
}

struct Fixture {
    varek::foundation::NetworkRuntime network{2};
    varek::testkit::DovecotServer dovecot;
    std::shared_ptr<IMAPService> service;

    Fixture() {
        OPENSSL_init_ssl(0, nullptr);
        dovecot.start();
        const auto password = dovecot.user("alice").password;
        ostrel::imap::IMAPServer::Configuration configuration;
        configuration.host = dovecot.host();
        configuration.port = dovecot.imapsPort();
        configuration.pinnedCertificates =
            std::vector<ostrel::net::PinnedCertificate>{{fileText(dovecot.caCertPath()), true}};
        auto seeding = std::make_shared<ostrel::imap::IMAPServer>(network.executor(), configuration);
        await(network, seeding->perform([&](ostrel::imap::IMAPServer& s) { return seed(&s, password); }));

        IMAPService::Configuration settings{dovecot.host(), dovecot.imapsPort(), true, std::nullopt, std::nullopt, {}};
        service = IMAPService::create(network.executor(), settings,
                                      std::make_shared<CAPins>(fileText(dovecot.caCertPath())));
        await(network, openService(service, password));
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

std::size_t servicePage() {
    auto& setup = fixture();
    return await(setup.network, setup.service->fetchHeadersInUIDRange(mailbox, firstUID, lastUID)).size();
}

// TLS, LOGIN and SELECT once; then one raw UID FETCH per pass.
class RawClient {
public:
    explicit RawClient(varek::testkit::DovecotServer& dovecot)
        : context_(asio::ssl::context::tls_client), stream_(io_, context_) {
        context_.load_verify_file(dovecot.caCertPath());
        stream_.set_verify_mode(asio::ssl::verify_peer);
        stream_.set_verify_callback(asio::ssl::host_name_verification(dovecot.host()));
        asio::ip::tcp::resolver resolver(io_);
        asio::connect(stream_.next_layer(), resolver.resolve(dovecot.host(), std::to_string(dovecot.imapsPort())));
        stream_.next_layer().set_option(asio::ip::tcp::no_delay(true));
        stream_.handshake(asio::ssl::stream_base::client);
        readUntil("* OK");
        command("L LOGIN alice " + dovecot.user("alice").password, "L");
        command("S SELECT " + mailbox, "S");
    }

    std::size_t fetchPage() {
        return command("F UID FETCH " + std::to_string(firstUID) + ":" + std::to_string(lastUID) + " " +
                           ostrel::imap::MessageSummaryRequest::attributeList(),
                       "F");
    }

private:
    std::size_t command(const std::string& line, const std::string& tag) {
        asio::write(stream_, asio::buffer(line + "\r\n"));
        return readUntil(tag + " ");
    }

    // Counts lines that start a FETCH response until the line that starts
    // with `end`.
    std::size_t readUntil(const std::string& end) {
        std::size_t fetches = 0;
        for (;;) {
            for (auto newline = buffer_.find("\r\n"); newline != std::string::npos; newline = buffer_.find("\r\n")) {
                const std::string_view line(buffer_.data(), newline);
                if (line.starts_with(end)) {
                    buffer_.erase(0, newline + 2);
                    return fetches;
                }
                if (line.starts_with("* ") && line.find(" FETCH (") != std::string_view::npos) ++fetches;
                buffer_.erase(0, newline + 2);
            }
            char chunk[65536];
            buffer_.append(chunk, stream_.read_some(asio::buffer(chunk)));
        }
    }

    asio::io_context io_;
    asio::ssl::context context_;
    asio::ssl::stream<asio::ip::tcp::socket> stream_;
    std::string buffer_;
};

RawClient& rawClient() {
    static RawClient client(fixture().dovecot);
    return client;
}

void requireEqualPages() {
    varek::bench::requireEqualWork("HeaderPage500", []() -> std::string {
        const auto ours = servicePage();
        const auto theirs = rawClient().fetchPage();
        if (ours != lastUID - firstUID + 1 || theirs != ours) {
            return "service " + std::to_string(ours) + " headers, raw client " + std::to_string(theirs);
        }
        return {};
    });
}

void HeaderPage_varek(benchmark::State& state) {
    requireEqualPages();
    varek::bench::resetPeakMemory();
    for (auto _ : state) benchmark::DoNotOptimize(servicePage());
    state.SetItemsProcessed(state.iterations() * (lastUID - firstUID + 1));
    state.counters["peakMiB"] = varek::bench::peakMemoryMiB();
    std::fprintf(stderr, "HeaderPage500/varek: peak resident memory %.1f MiB\n", varek::bench::peakMemoryMiB());
}

void HeaderPage_reference(benchmark::State& state) {
    requireEqualPages();
    varek::bench::resetPeakMemory();
    for (auto _ : state) benchmark::DoNotOptimize(rawClient().fetchPage());
    state.SetItemsProcessed(state.iterations() * (lastUID - firstUID + 1));
    state.counters["peakMiB"] = varek::bench::peakMemoryMiB();
    std::fprintf(stderr, "HeaderPage500/reference: peak resident memory %.1f MiB\n", varek::bench::peakMemoryMiB());
}

} // namespace

[[maybe_unused]] const bool headerPageGoal = varek::bench::setGoal("HeaderPage500", 1.2);

BENCHMARK(HeaderPage_varek)->Name("HeaderPage500/varek")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(HeaderPage_reference)
    ->Name("HeaderPage500/reference")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);

VAREK_BENCH_MAIN()
