// Discovery end to end through the real fetcher and resolver: autoconfig
// documents from the kit's HTTPS server, SRV answers from the kit's dnsmasq.
// The fetcher sends each autoconfig URL to the local server (the host moves
// into the path), and the resolver asks only the local dnsmasq.

#include "varek/services/accounts/MailAccountDiscoveryService.h"

#include "varek/foundation/Log.h"
#include "varek/foundation/NetworkRuntime.h"
#include "varek/foundation/Task.h"
#include "varek/foundation/URLComponents.h"
#include "varek/foundation/VarekError.h"
#include "varek/services/runtime/MailServices.h"

#include "AutoconfigDocuments.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <arpa/inet.h>
#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace varek::services;
using namespace varek::foundation;
using varek::testing::autoconfigDocument;
using varek::testing::autoconfigIMAP;
using varek::testing::autoconfigSMTP;
using Security = DiscoveredMailSecurity;
using Source = MailAccountDiscoveryResult::Source;

namespace {

class MailAccountDiscoveryServiceTests : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        docroot_ = new varek::testkit::TempDir("varek-autoconfig-");
        const auto full = autoconfigDocument(autoconfigIMAP("imap.second.test", "993", "SSL") +
                                             autoconfigSMTP("smtp.second.test", "465", "SSL"));
        publish("autoconfig.split.test/mail/config-v1.1.xml",
                autoconfigDocument(autoconfigIMAP("imap.split.test", "993", "SSL")));
        publish("split.test/.well-known/autoconfig/mail/config-v1.1.xml",
                autoconfigDocument(autoconfigSMTP("smtp.split.test", "587", "STARTTLS")));
        publish("autoconfig.partial.test/mail/config-v1.1.xml",
                autoconfigDocument(autoconfigIMAP("imap.partial.test", "993", "SSL")));
        publish("second.test/.well-known/autoconfig/mail/config-v1.1.xml", full);
        publish("autoconfig.foreign.test/mail/config-v1.1.xml",
                autoconfigDocument(autoconfigIMAP("imap.provider.example", "993", "SSL") +
                                   autoconfigSMTP("smtp.foreign.test", "465", "SSL")));
        publish("autoconfig.redirect.test/mail/config-v1.1.xml", full);
        // Host names that are no DNS names, in the document and in SRV.
        publish("autoconfig.odd.test/mail/config-v1.1.xml",
                autoconfigDocument(autoconfigIMAP("&amp;e;", "993", "SSL") + autoconfigSMTP("a%0ab", "465", "SSL")));
        // Well-formed, but over the 512 KiB limit.
        publish("autoconfig.big.test/mail/config-v1.1.xml",
                full + "<!--" + std::string(600'000 - full.size() - 7, 'x') + "-->");

        https_ =
            new varek::testkit::ServerProcess({"/usr/bin/python3", varek::testkit::testkitScriptDir() + "/https-server",
                                               "--lifeline", "--docroot", docroot_->path().string()});
        std::vector<std::string> dns{"/usr/bin/python3", varek::testkit::testkitScriptDir() + "/dns-server",
                                     "--lifeline", "--domain", "mail.gmail.com"};
        for (const auto* record : {
                 "_imaps._tcp.partial.test,ignored.partial.test,993,0,0",
                 "_submissions._tcp.partial.test,submit.partial.test,465,0,0",
                 // A lower priority value on the STARTTLS name does not beat
                 // the implicit-TLS name; "." on submissions falls through.
                 "_imaps._tcp.srv.test,imaps.srv.test,993,10,0",
                 "_imap._tcp.srv.test,imap.srv.test,143,0,0",
                 "_submissions._tcp.srv.test",
                 "_submission._tcp.srv.test,smtp.srv.test,587,0,0",
                 "_imaps._tcp.spoofed.test,mail.attacker.example,993,0,0",
                 "_submissions._tcp.spoofed.test,smtp.spoofed.test,465,0,0",
                 "_imaps._tcp.weights.test,b.weights.test,993,0,10",
                 "_imaps._tcp.weights.test,a.weights.test,994,0,0",
                 "_imaps._tcp.weights.test,c.weights.test,995,5,100",
                 "_imaps._tcp.odd.test,-a.odd.test,993,0,0",
                 "_imap._tcp.odd.test,imap.odd.test,143,0,0",
                 "_submissions._tcp.odd.test,a;b.odd.test,465,0,0",
                 "_submission._tcp.odd.test,smtp.odd.test,587,0,0",
             }) {
            dns.insert(dns.end(), {"--srv", record});
        }
        for (const auto* domain : {"big.test", "redirect.test", "slow.test", "cancel.test"}) {
            dns.insert(dns.end(), {"--srv", "_imaps._tcp." + std::string(domain) + ",imap." + domain + ",993,0,0"});
            dns.insert(dns.end(),
                       {"--srv", "_submissions._tcp." + std::string(domain) + ",smtp." + domain + ",465,0,0"});
        }
        dns_ = new varek::testkit::ServerProcess(dns);
    }
    static void TearDownTestSuite() {
        delete dns_;
        delete https_;
        delete docroot_;
    }

    static void publish(const std::string& path, const std::string& content) {
        const auto file = docroot_->path() / path;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
    }

    static std::string origin() { return "https://" + https_->value("host") + ":" + https_->value("port"); }
    static DNSNameServer nameServer() {
        return {dns_->value("host"), static_cast<std::uint16_t>(std::stoi(dns_->value("port")))};
    }
    static HTTPSessionConfiguration session() {
        auto configuration = autoconfigSessionConfiguration();
        configuration.caFile = https_->value("ca-cert");
        // Short enough that the slow answers end the tests quickly.
        configuration.stallTimeout = 1s;
        configuration.totalTimeout = 3s;
        return configuration;
    }

    // Where the local server answers for an autoconfig URL.
    std::string served(const std::string& url) {
        const auto parsed = URLComponents::parse(url);
        const std::string host = parsed->host.value_or("");
        const std::string files = origin() + "/files/" + host + parsed->path;
        if (host == "autoconfig.slow.test" || host == "autoconfig.cancel.test") {
            return origin() + "/hang";
        }
        if (host == "autoconfig.redirect.test") {
            // Same server, other host name: another origin.
            return origin() + "/redirect-to?https://localhost:" + https_->value("port") + "/files/" + host +
                   parsed->path;
        }
        return files + "?" + parsed->query.value_or("");
    }

    MailAccountDiscoveryService makeService() {
        return MailAccountDiscoveryService(
            network_.executor(),
            [this](std::string url) {
                {
                    std::lock_guard lock(mutex_);
                    fetched_.push_back(url);
                }
                return fetchAutoconfigDocument(pool_, served(url), session());
            },
            [this](std::string name) {
                {
                    std::lock_guard lock(mutex_);
                    resolved_.push_back(name);
                }
                return resolveSRVRecordsWithDNSService(pool_, std::move(name), nameServer(), 2s);
            },
            [](std::int64_t lower, std::int64_t) { return lower; });
    }

    std::optional<MailAccountDiscoveryResult> discover(const std::string& address) {
        return spawnTask(network_.executor(), service_.discover(address)).waitBlocking();
    }

    std::vector<std::string> fetched() {
        std::lock_guard lock(mutex_);
        return fetched_;
    }
    std::vector<std::string> resolved() {
        std::lock_guard lock(mutex_);
        return resolved_;
    }

    static varek::testkit::TempDir* docroot_;
    static varek::testkit::ServerProcess* https_;
    static varek::testkit::ServerProcess* dns_;
    NetworkRuntime network_{2};
    BlockingPool pool_{6};
    std::mutex mutex_;
    std::vector<std::string> fetched_;
    std::vector<std::string> resolved_;
    MailAccountDiscoveryService service_ = makeService();
};

varek::testkit::TempDir* MailAccountDiscoveryServiceTests::docroot_ = nullptr;
varek::testkit::ServerProcess* MailAccountDiscoveryServiceTests::https_ = nullptr;
varek::testkit::ServerProcess* MailAccountDiscoveryServiceTests::dns_ = nullptr;

DiscoveredMailServer server(std::string host, std::int64_t port, Security security, std::string username) {
    return {std::move(host), port, security, std::move(username)};
}

} // namespace

TEST_F(MailAccountDiscoveryServiceTests, BuiltInProvidersAnswerWithoutTheNetwork) {
    const auto result = discover("  Ann.Lee@GMail.COM \n");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->source, Source::builtIn);
    EXPECT_EQ(result->incoming.username, "ann.lee@gmail.com");
    EXPECT_EQ(result->outgoing.username, "ann.lee@gmail.com");
    EXPECT_TRUE(fetched().empty());
    EXPECT_TRUE(resolved().empty());

    EXPECT_FALSE(discover("not an address"));
    EXPECT_FALSE(discover("ann@"));
    EXPECT_TRUE(fetched().empty());

    // A sub-domain of a built-in domain asks autoconfig and DNS instead.
    EXPECT_FALSE(discover("ann@mail.gmail.com"));
    EXPECT_EQ(fetched(), (std::vector<std::string>{
                             "https://autoconfig.mail.gmail.com/mail/config-v1.1.xml?emailaddress=ann@mail.gmail.com",
                             "https://mail.gmail.com/.well-known/autoconfig/mail/config-v1.1.xml?emailaddress="
                             "ann@mail.gmail.com"}));
    EXPECT_EQ(resolved().size(), 4u);
}

TEST_F(MailAccountDiscoveryServiceTests, AutoconfigDocumentsCombineAndSRVCompletesThem) {
    // The first URL names only IMAP, the second only SMTP.
    EXPECT_EQ(discover("ann@split.test"),
              (MailAccountDiscoveryResult{server("imap.split.test", 993, Security::implicitTLS, "ann@split.test"),
                                          server("smtp.split.test", 587, Security::startTLS, "ann@split.test"),
                                          Source::httpsAutoconfig}));

    // A 404 on the first URL moves on to the second.
    const auto second = discover("ann@second.test");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->source, Source::httpsAutoconfig);
    EXPECT_EQ(second->incoming.hostname, "imap.second.test");

    // IMAP from the document, submission from SRV; the SRV IMAP record stays
    // unused. Still an autoconfig answer, with only its SRV side marked.
    EXPECT_EQ(discover("ann@partial.test"),
              (MailAccountDiscoveryResult{server("imap.partial.test", 993, Security::implicitTLS, "ann@partial.test"),
                                          server("submit.partial.test", 465, Security::implicitTLS, "ann@partial.test"),
                                          Source::httpsAutoconfig, false, false, false, true}));
}

TEST_F(MailAccountDiscoveryServiceTests, SRVRecordsAloneGiveBothServers) {
    EXPECT_EQ(
        discover("ann@srv.test"),
        (MailAccountDiscoveryResult{server("imaps.srv.test", 993, Security::implicitTLS, "ann@srv.test"),
                                    server("smtp.srv.test", 587, Security::startTLS, "ann@srv.test"), Source::dnsSRV,
                                    false, false, true, true}));
    auto names = resolved();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"_imap._tcp.srv.test", "_imaps._tcp.srv.test",
                                               "_submission._tcp.srv.test", "_submissions._tcp.srv.test"}));
    // Nothing for either side: nothing at all.
    EXPECT_FALSE(discover("ann@nothing.test"));
}

// Each refused answer is named in the log, and discovery goes on with the
// next source as if it had not been given.
TEST_F(MailAccountDiscoveryServiceTests, AnswersThatAreNoHostNamesAreRefusedAndNamed) {
    std::ostringstream log;
    Log::setSinks({std::make_shared<spdlog::sinks::ostream_sink_mt>(log)});
    Log::setUnmaskedPersonalData(true);
    const auto result = discover("ann@odd.test");
    Log::setUnmaskedPersonalData(false);
    Log::setSinks({});

    EXPECT_EQ(result, (MailAccountDiscoveryResult{server("imap.odd.test", 143, Security::startTLS, "ann@odd.test"),
                                                  server("smtp.odd.test", 587, Security::startTLS, "ann@odd.test"),
                                                  Source::dnsSRV, false, false, true, true}));
    const auto text = log.str();
    // Release builds mask host names whatever the developer setting says, so
    // only the refusal and the answer it came from are looked for.
    for (const auto* named : {"Autoconfig incoming server refused: ", "Autoconfig outgoing server refused: ",
                              "SRV answer for _imaps._tcp.", "SRV answer for _submissions._tcp."}) {
        EXPECT_NE(text.find(named), std::string::npos) << named << "\n" << text;
    }
}

TEST_F(MailAccountDiscoveryServiceTests, HostsOutsideTheAddressDomainAreMarked) {
    const auto spoofed = discover("ann@spoofed.test");
    ASSERT_TRUE(spoofed);
    EXPECT_EQ(spoofed->incoming.hostname, "mail.attacker.example");
    EXPECT_TRUE(spoofed->incomingHostOutsideAddressDomain);
    EXPECT_FALSE(spoofed->outgoingHostOutsideAddressDomain);
    EXPECT_TRUE(spoofed->needsHostConfirmation());

    const auto foreign = discover("ann@foreign.test");
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->source, Source::httpsAutoconfig);
    EXPECT_TRUE(foreign->incomingHostOutsideAddressDomain);
    EXPECT_FALSE(foreign->outgoingHostOutsideAddressDomain);

    // Inside the domain, but named by DNS: asked about all the same.
    const auto own = discover("ann@srv.test");
    ASSERT_TRUE(own);
    EXPECT_FALSE(own->incomingHostOutsideAddressDomain || own->outgoingHostOutsideAddressDomain);
    EXPECT_TRUE(own->incomingNeedsConfirmation() && own->outgoingNeedsConfirmation());
}

TEST_F(MailAccountDiscoveryServiceTests, OversizedRedirectedAndSlowDocumentsFallBackToSRV) {
    for (const auto* domain : {"big.test", "redirect.test", "slow.test"}) {
        const auto result = discover(std::string("ann@") + domain);
        ASSERT_TRUE(result) << domain;
        EXPECT_EQ(result->source, Source::dnsSRV) << domain;
        EXPECT_EQ(result->incoming.hostname, std::string("imap.") + domain);
    }
}

TEST_F(MailAccountDiscoveryServiceTests, TheFetcherKeepsToItsLimits) {
    const auto fetch = [&](const std::string& path) {
        return spawnTask(network_.executor(), fetchAutoconfigDocument(pool_, origin() + path, session()))
            .waitBlocking();
    };
    const auto text = [](const std::vector<std::uint8_t>& data) { return std::string(data.begin(), data.end()); };
    EXPECT_EQ(text(fetch("/echo-header/Accept")), "application/xml, text/xml;q=0.9");
    EXPECT_EQ(fetch("/bytes/524288").size(), 524'288u);
    const auto refused = [&](const std::string& path) {
        try {
            fetch(path);
        } catch (const VarekError& e) {
            return e.context().value_or("");
        } catch (const HTTPTransportError&) {
            return std::string("transport");
        }
        return std::string("<loaded>");
    };
    EXPECT_NE(refused("/bytes/524289"), "<loaded>");
    EXPECT_EQ(refused("/status/404"), "HTTP 404");
    EXPECT_EQ(refused("/hang"), "transport");
    // Bytes keep coming, but too slowly for the whole-transfer limit.
    EXPECT_EQ(refused("/trickle/100"), "transport");
    EXPECT_NE(refused("/redirect-to?http://" + https_->value("host") + ":" + https_->value("port") + "/bytes/1"),
              "<loaded>");
}

TEST_F(MailAccountDiscoveryServiceTests, ACancelledDiscoveryGivesNothing) {
    // The first URL hangs; left alone, the fetch would give up and SRV would
    // answer for cancel.test.
    auto task = spawnTask(network_.executor(), service_.discover("ann@cancel.test"));
    ASSERT_TRUE(varek::testing::waitUntil([&] { return !fetched().empty(); }));
    task.cancel();
    EXPECT_FALSE(task.waitBlocking());
    EXPECT_TRUE(resolved().empty());
}

TEST_F(MailAccountDiscoveryServiceTests, TheResolverReadsAnswersInOrderAndReportsFailures) {
    const auto query = [&](const std::string& name, std::chrono::duration<double> timeout = 2s,
                           std::optional<DNSNameServer> server = std::nullopt) {
        return VarekDNSService::querySRVRecords(name, timeout, server ? server : nameServer());
    };
    EXPECT_EQ(query("_imaps._tcp.weights.test"),
              (std::vector<VarekSRVRecord>{
                  {0, 10, 993, "b.weights.test"}, {0, 0, 994, "a.weights.test"}, {5, 100, 995, "c.weights.test"}}));
    EXPECT_TRUE(query("_imaps._tcp.nothing.test").empty());

    const auto code = [&](const std::function<void()>& call) {
        try {
            call();
        } catch (const DNSServiceError& e) {
            return static_cast<int>(e.code());
        }
        return 0;
    };
    EXPECT_EQ(code([&] { query(""); }), DNSServiceError::invalidName);
    EXPECT_EQ(code([&] { query(std::string(254, 'a')); }), DNSServiceError::invalidName);
    // Only the "." target: answers came, none usable.
    EXPECT_EQ(code([&] { query("_submissions._tcp.srv.test"); }), DNSServiceError::malformedRecord);

    // A name server that takes the query and never answers.
    const int silent = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(silent, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
    EXPECT_EQ(code([&] {
                  query("_imaps._tcp.srv.test", 1s, DNSNameServer{"127.0.0.1", ntohs(address.sin_port)});
              }),
              DNSServiceError::timedOut);
    ::close(silent);
}

TEST(MailAccountDiscoveryConcurrency, TheFourSRVLookupsRunTogether) {
    // Each look-up answers only once all four have been asked, so a stage
    // that awaited them one after another would see every look-up fail.
    NetworkRuntime network{2};
    std::atomic<int> asked{0};
    MailAccountDiscoveryService service(
        network.executor(),
        [](std::string) -> asio::awaitable<std::vector<std::uint8_t>> { throw std::runtime_error("offline"); },
        [&asked](std::string name) -> asio::awaitable<std::vector<MailDiscoverySRVRecord>> {
            ++asked;
            asio::steady_timer timer(co_await asio::this_coro::executor);
            const auto deadline = std::chrono::steady_clock::now() + 20s;
            while (asked < 4) {
                if (std::chrono::steady_clock::now() > deadline) {
                    throw std::runtime_error("the other look-ups never started");
                }
                timer.expires_after(1ms);
                co_await timer.async_wait(asio::use_awaitable);
            }
            co_return std::vector<MailDiscoverySRVRecord>{{0, 0, 993, "mail." + name.substr(name.find("together"))}};
        },
        [](std::int64_t lower, std::int64_t) { return lower; });
    const auto result = spawnTask(network.executor(), service.discover("ann@together.test")).waitBlocking();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->source, Source::dnsSRV);
    EXPECT_EQ(result->incoming.hostname, "mail.together.test");
    EXPECT_EQ(asked, 4);
}

TEST(MailAccountDiscoveryShared, TheApplicationsServiceIsOneAndAnswersBuiltInDomains) {
    NetworkRuntime network{1};
    MailServices::Options options;
    options.mainExecutor = network.executor();
    MailServices services(std::move(options));
    auto& shared = services.accountDiscovery();
    EXPECT_EQ(&shared, &services.accountDiscovery());
    const auto result = spawnTask(network.executor(), shared.discover("ann@icloud.com")).waitBlocking();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->source, Source::builtIn);
    EXPECT_EQ(result->outgoing, server("smtp.mail.me.com", 587, Security::startTLS, "ann@icloud.com"));
}

TEST(MailAccountDiscoveryConcurrency, CancellingDuringTheSRVStageCancelsEveryLookup) {
    NetworkRuntime network{2};
    std::atomic<int> asked{0};
    std::atomic<int> cancelled{0};
    MailAccountDiscoveryService service(
        network.executor(),
        [](std::string) -> asio::awaitable<std::vector<std::uint8_t>> { throw std::runtime_error("offline"); },
        [&](std::string) -> asio::awaitable<std::vector<MailDiscoverySRVRecord>> {
            ++asked;
            // Answers only when cancelled (or, if never, after a minute).
            asio::steady_timer timer(co_await asio::this_coro::executor, 60s);
            try {
                co_await timer.async_wait(asio::use_awaitable);
            } catch (const boost::system::system_error&) {
                ++cancelled;
                throw;
            }
            co_return std::vector<MailDiscoverySRVRecord>{};
        },
        [](std::int64_t lower, std::int64_t) { return lower; });
    auto task = spawnTask(network.executor(), service.discover("ann@stalled.test"));
    ASSERT_TRUE(varek::testing::waitUntil([&] { return asked == 4; }));
    task.cancel();
    EXPECT_FALSE(task.waitBlocking());
    EXPECT_EQ(cancelled, 4);
}
