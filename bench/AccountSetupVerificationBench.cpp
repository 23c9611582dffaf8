// The add-account wizard's sign-in test against a raw client doing the same
// exchanges with the same servers.
//
// Equal-work contract. Input: alice of the kit's Dovecot, IMAP and
// submission both over implicit TLS, the kit's CA as the only trust anchor.
// Output: both sign-ins accepted.
//   varek:     AccountSetupModel::runVerification on a model on the Verify
//              step, awaited on its main loop until it reports: a fresh
//              IMAPService (TLS, LOGIN, LOGOUT, disconnect), then a fresh
//              SMTP session (TLS, EHLO, AUTH PLAIN, closed without QUIT, as
//              the wizard closes it), the state written back on the main
//              loop.
//   reference: a blocking OpenSSL client over the same listeners: TLS,
//              greeting, LOGIN, LOGOUT to its tagged end, close; then TLS,
//              greeting, EHLO, AUTH PLAIN, close without QUIT.
// Each side must see both sign-ins accepted before timing. Goal: within
// 1.5x of the reference.
#include "varek/foundation/Base64.h"
#include "varek/foundation/BlockingPool.h"
#include "varek/foundation/NetworkRuntime.h"
#include "varek/viewmodels/AccountSetupModel.h"

#include "BenchSupport.h"
#include "support/DovecotServer.h"
#include "support/KitPinningStore.h"
#include "support/OfflineDiscovery.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <openssl/ssl.h>

#include <chrono>
#include <memory>
#include <string>

namespace {

namespace asio = boost::asio;
using varek::viewmodels::AccountSetupModel;
using varek::viewmodels::ValidationState;

struct Fixture {
    varek::testkit::DovecotServer dovecot;
    varek::foundation::NetworkRuntime network{2};
    varek::foundation::BlockingPool pool{1};
    asio::io_context main;
    // The run never asks discovery for anything.
    varek::services::MailAccountDiscoveryService discovery =
        varek::testkit::offlineDiscoveryService(network.executor());
    std::unique_ptr<AccountSetupModel> model;

    Fixture() {
        OPENSSL_init_ssl(0, nullptr);
        dovecot.start();
        AccountSetupModel::Dependencies dependencies;
        dependencies.mainExecutor = main.get_executor();
        dependencies.networkExecutor = network.executor();
        dependencies.blockingPool = &pool;
        dependencies.discoveryService = &discovery;
        dependencies.tlsPinningStore = std::make_shared<varek::testkit::KitPinningStore>(dovecot.caCertPath());
        dependencies.isOAuthProviderAvailable = [](varek::services::OAuth2Provider) { return false; };
        model = std::make_unique<AccountSetupModel>(std::move(dependencies), [](const varek::store::Uuid&) {});
        const auto& alice = dovecot.user("alice");
        model->setDisplayName("Alice");
        model->setEmailAddress(alice.address);
        model->setUsername(alice.login);
        model->setPassword(alice.password);
        model->advanceStep();
        model->setImapHost(dovecot.host());
        model->setImapPort(std::to_string(dovecot.imapsPort()));
        model->setSmtpHost(dovecot.host());
        model->setSmtpPort(std::to_string(dovecot.submissionsPort()));
        model->advanceStep();
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

// One run of the wizard's test; true when both servers took the sign-in.
bool varekVerification() {
    auto& setup = fixture();
    setup.model->runVerification();
    setup.main.restart();
    while (setup.model->isValidating()) {
        setup.main.run_one();
    }
    return setup.model->validationState() == ValidationState::success();
}

class RawSession {
public:
    RawSession(varek::testkit::DovecotServer& dovecot, std::uint16_t port)
        : context_(asio::ssl::context::tls_client), stream_(io_, context_) {
        context_.load_verify_file(dovecot.caCertPath());
        stream_.set_verify_mode(asio::ssl::verify_peer);
        stream_.set_verify_callback(asio::ssl::host_name_verification(dovecot.host()));
        asio::ip::tcp::resolver resolver(io_);
        asio::connect(stream_.next_layer(), resolver.resolve(dovecot.host(), std::to_string(port)));
        stream_.next_layer().set_option(asio::ip::tcp::no_delay(true));
        stream_.handshake(asio::ssl::stream_base::client);
    }

    void send(const std::string& line) { asio::write(stream_, asio::buffer(line + "\r\n")); }

    // Reads lines up to the first one `isLast` accepts and returns it.
    template <typename Predicate>
    std::string readUntil(Predicate isLast) {
        for (;;) {
            for (auto newline = buffer_.find("\r\n"); newline != std::string::npos; newline = buffer_.find("\r\n")) {
                std::string line = buffer_.substr(0, newline);
                buffer_.erase(0, newline + 2);
                if (isLast(line)) return line;
            }
            char chunk[4096];
            buffer_.append(chunk, stream_.read_some(asio::buffer(chunk)));
        }
    }

    void close() {
        boost::system::error_code ignored;
        stream_.next_layer().close(ignored);
    }

private:
    asio::io_context io_;
    asio::ssl::context context_;
    asio::ssl::stream<asio::ip::tcp::socket> stream_;
    std::string buffer_;
};

bool referenceVerification() {
    auto& dovecot = fixture().dovecot;
    const auto& alice = dovecot.user("alice");
    const auto tagged = [](std::string tag) {
        return [tag](const std::string& line) { return line.starts_with(tag); };
    };
    // An SMTP reply ends at its line without a hyphen after the code.
    const auto replyEnd = [](const std::string& line) { return line.size() < 4 || line[3] != '-'; };

    RawSession imap(dovecot, dovecot.imapsPort());
    imap.readUntil(tagged("* OK"));
    imap.send("a LOGIN " + alice.login + " " + alice.password);
    const bool imapAccepted = imap.readUntil(tagged("a ")).starts_with("a OK");
    imap.send("b LOGOUT");
    imap.readUntil(tagged("b "));
    imap.close();

    RawSession smtp(dovecot, dovecot.submissionsPort());
    smtp.readUntil(replyEnd);
    smtp.send("EHLO localhost");
    smtp.readUntil(replyEnd);
    const std::string plain = std::string(1, '\0') + alice.login + std::string(1, '\0') + alice.password;
    smtp.send("AUTH PLAIN " + varek::foundation::base64Encoded(plain));
    const bool smtpAccepted = smtp.readUntil(replyEnd).starts_with("235");
    smtp.close();
    return imapAccepted && smtpAccepted;
}

void requireBothSignIn() {
    varek::bench::requireEqualWork("Verification", []() -> std::string {
        const bool ours = varekVerification();
        const bool theirs = referenceVerification();
        if (!ours || !theirs) {
            return std::string("wizard ") + (ours ? "signed in" : fixture().model->validationState().message) +
                   ", raw client " + (theirs ? "signed in" : "refused");
        }
        return {};
    });
}

void Verification_varek(benchmark::State& state) {
    requireBothSignIn();
    for (auto _ : state)
        benchmark::DoNotOptimize(varekVerification());
}

void Verification_reference(benchmark::State& state) {
    requireBothSignIn();
    for (auto _ : state)
        benchmark::DoNotOptimize(referenceVerification());
}

} // namespace

[[maybe_unused]] const bool verificationGoal = varek::bench::setGoal("Verification", 1.5);

BENCHMARK(Verification_varek)->Name("Verification/varek")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(Verification_reference)
    ->Name("Verification/reference")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);

VAREK_BENCH_MAIN()
