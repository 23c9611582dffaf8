#include "varek/services/accounts/MailAccountDiscoveryService.h"

#include "varek/foundation/CancellationError.h"
#include "varek/foundation/EmailAddress.h"
#include "varek/foundation/Log.h"
#include "varek/foundation/Task.h"
#include "varek/foundation/URLComponents.h"

#include <array>
#include <cctype>
#include <memory>
#include <random>

namespace varek::services {

using foundation::spawnTask;
using foundation::Task;

namespace {

asio::awaitable<bool> isCancelled() {
    const auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

struct BuiltInProvider {
    std::array<std::string_view, 3> domains;
    std::string_view incomingHost;
    std::string_view outgoingHost;
    std::int64_t outgoingPort;
    DiscoveredMailSecurity outgoingSecurity;
};

constexpr std::array<BuiltInProvider, 4> builtInProviders{{
    {{"gmail.com", "googlemail.com", ""}, "imap.gmail.com", "smtp.gmail.com", 465, DiscoveredMailSecurity::implicitTLS},
    {{"outlook.com", "hotmail.com", "live.com"},
     "outlook.office365.com",
     "smtp-mail.outlook.com",
     587,
     DiscoveredMailSecurity::startTLS},
    {{"icloud.com", "me.com", "mac.com"},
     "imap.mail.me.com",
     "smtp.mail.me.com",
     587,
     DiscoveredMailSecurity::startTLS},
    {{"yahoo.com", "", ""}, "imap.mail.yahoo.com", "smtp.mail.yahoo.com", 465, DiscoveredMailSecurity::implicitTLS},
}};

// The query value as a form decoder reads it back: everything but the
// unreserved characters and "@" escaped, so that a "+" or "&" of a local
// part arrives as written.
std::string queryValue(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        if (std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~' || c == '@') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

// The blocking query as a coroutine of its own that the pool runs: its
// arguments live in its frame. (A callable handed to BlockingPool::run has
// its owning captures destroyed twice by g++ 12.)
asio::awaitable<std::vector<VarekSRVRecord>>
queryOnPoolThread(std::string name, std::optional<DNSNameServer> nameServer, std::chrono::duration<double> timeout) {
    co_return VarekDNSService::querySRVRecords(name, timeout, nameServer);
}

} // namespace

std::string_view rawValue(DiscoveredMailSecurity security) noexcept {
    return security == DiscoveredMailSecurity::implicitTLS ? "implicitTLS" : "startTLS";
}

std::optional<DiscoveredMailSecurity> discoveredMailSecurityFromRawValue(std::string_view raw) noexcept {
    if (raw == "implicitTLS") {
        return DiscoveredMailSecurity::implicitTLS;
    }
    if (raw == "startTLS") {
        return DiscoveredMailSecurity::startTLS;
    }
    return std::nullopt;
}

std::string_view rawValue(MailAccountDiscoveryResult::Source source) noexcept {
    switch (source) {
    case MailAccountDiscoveryResult::Source::builtIn: return "builtIn";
    case MailAccountDiscoveryResult::Source::httpsAutoconfig: return "httpsAutoconfig";
    case MailAccountDiscoveryResult::Source::dnsSRV: break;
    }
    return "dnsSRV";
}

std::optional<MailAccountDiscoveryResult::Source> discoverySourceFromRawValue(std::string_view raw) noexcept {
    for (const auto source :
         {MailAccountDiscoveryResult::Source::builtIn, MailAccountDiscoveryResult::Source::httpsAutoconfig,
          MailAccountDiscoveryResult::Source::dnsSRV}) {
        if (rawValue(source) == raw) {
            return source;
        }
    }
    return std::nullopt;
}

MailAccountDiscoveryService::MailAccountDiscoveryService(asio::any_io_executor executor,
                                                         FetchConfiguration fetchConfiguration, ResolveSRV resolveSRV,
                                                         RandomSRVNumber randomSRVNumber)
    : strand_(asio::make_strand(std::move(executor))), fetchConfiguration_(std::move(fetchConfiguration)),
      resolveSRV_(std::move(resolveSRV)), randomSRVNumber_(std::move(randomSRVNumber)) {}

asio::awaitable<std::optional<MailAccountDiscoveryResult>>
MailAccountDiscoveryService::discover(std::string emailAddress) {
    co_return co_await foundation::runOn(strand_, discoverHere(std::move(emailAddress)));
}

asio::awaitable<std::optional<MailAccountDiscoveryResult>>
MailAccountDiscoveryService::discoverHere(std::string typedAddress) {
    // Cancellation is looked at only at the checks below, so that every
    // child look-up is still joined once the caller has gone, and the hop
    // back to the caller's executor after a cancellation is no error either.
    co_await asio::this_coro::throw_if_cancelled(false);
    if (co_await isCancelled()) {
        co_return std::nullopt;
    }
    const auto parsed = foundation::parseEmailAddress(typedAddress);
    if (!parsed) {
        co_return std::nullopt;
    }
    const std::string domain = parsed->domain;
    const std::string address = parsed->localPart + "@" + parsed->domain;
    if (auto builtIn = builtInConfiguration(domain, address)) {
        co_return builtIn;
    }

    std::optional<DiscoveredMailServer> incoming;
    std::optional<DiscoveredMailServer> outgoing;
    bool fromAutoconfig = false;
    bool incomingFromSRV = false;
    bool outgoingFromSRV = false;
    for (const auto& url : autoconfigURLs(domain, address)) {
        if (co_await isCancelled()) {
            co_return std::nullopt;
        }
        std::vector<std::uint8_t> document;
        try {
            document = co_await fetchConfiguration_(url);
        } catch (...) {
            if (foundation::isAbortError(std::current_exception())) {
                co_return std::nullopt;
            }
            continue;
        }
        if (co_await isCancelled()) {
            co_return std::nullopt;
        }
        ServerPair servers;
        try {
            servers = parseAutoconfiguration(document, address);
        } catch (...) {
            continue;
        }
        if (!incoming && servers.incoming) {
            incoming = std::move(servers.incoming);
            fromAutoconfig = true;
        }
        if (!outgoing && servers.outgoing) {
            outgoing = std::move(servers.outgoing);
            fromAutoconfig = true;
        }
        if (incoming && outgoing) {
            break;
        }
    }

    if (!incoming || !outgoing) {
        if (co_await isCancelled()) {
            co_return std::nullopt;
        }
        auto srv = co_await discoverUsingSRV(domain, address);
        if (co_await isCancelled()) {
            co_return std::nullopt;
        }
        if (!incoming) {
            incoming = std::move(srv.incoming);
            incomingFromSRV = true;
        }
        if (!outgoing) {
            outgoing = std::move(srv.outgoing);
            outgoingFromSRV = true;
        }
        if (!incoming || !outgoing) {
            co_return std::nullopt;
        }
    }

    MailAccountDiscoveryResult result;
    result.source = fromAutoconfig ? MailAccountDiscoveryResult::Source::httpsAutoconfig
                                   : MailAccountDiscoveryResult::Source::dnsSRV;
    result.incomingHostOutsideAddressDomain = !isWithinDomain(incoming->hostname, domain);
    result.outgoingHostOutsideAddressDomain = !isWithinDomain(outgoing->hostname, domain);
    result.incomingFromDNSSRV = incomingFromSRV;
    result.outgoingFromDNSSRV = outgoingFromSRV;
    result.incoming = std::move(*incoming);
    result.outgoing = std::move(*outgoing);
    co_return result;
}

std::optional<MailAccountDiscoveryResult>
MailAccountDiscoveryService::builtInConfiguration(std::string_view domain, std::string_view emailAddress) {
    for (const auto& provider : builtInProviders) {
        if (std::find(provider.domains.begin(), provider.domains.end(), domain) == provider.domains.end() ||
            domain.empty()) {
            continue;
        }
        MailAccountDiscoveryResult result;
        result.incoming = {std::string(provider.incomingHost), 993, DiscoveredMailSecurity::implicitTLS,
                           std::string(emailAddress)};
        result.outgoing = {std::string(provider.outgoingHost), provider.outgoingPort, provider.outgoingSecurity,
                           std::string(emailAddress)};
        result.source = MailAccountDiscoveryResult::Source::builtIn;
        return result;
    }
    return std::nullopt;
}

std::vector<std::string> MailAccountDiscoveryService::autoconfigURLs(std::string_view domain,
                                                                     std::string_view emailAddress) {
    const std::string query = "?emailaddress=" + queryValue(emailAddress);
    const std::string subdomain = "autoconfig." + std::string(domain);
    std::vector<std::string> urls;
    for (const auto& [host, path] : {std::pair<std::string, std::string_view>{subdomain, "/mail/config-v1.1.xml"},
                                     {std::string(domain), "/.well-known/autoconfig/mail/config-v1.1.xml"}}) {
        // A domain that does not make exactly this host (one carrying a port,
        // a path or a user, say) would send the request somewhere else.
        std::string url = "https://" + host + std::string(path) + query;
        const auto parsed = foundation::URLComponents::parse(url);
        if (!domain.empty() && parsed && parsed->host == host && !parsed->port && !parsed->user &&
            parsed->path == path) {
            urls.push_back(std::move(url));
        }
    }
    return urls;
}

asio::awaitable<MailAccountDiscoveryService::ServerPair>
MailAccountDiscoveryService::discoverUsingSRV(std::string domain, std::string emailAddress) {
    co_await asio::this_coro::throw_if_cancelled(false);
    struct Lookup {
        const char* service;
        DiscoveredMailSecurity security;
    };
    static constexpr std::array<Lookup, 4> lookups{{{"_imaps._tcp.", DiscoveredMailSecurity::implicitTLS},
                                                    {"_imap._tcp.", DiscoveredMailSecurity::startTLS},
                                                    {"_submissions._tcp.", DiscoveredMailSecurity::implicitTLS},
                                                    {"_submission._tcp.", DiscoveredMailSecurity::startTLS}}};
    // All four start before any is awaited, so the stage takes as long as
    // the slowest look-up, not their sum.
    std::vector<Task<std::vector<MailDiscoverySRVRecord>>> tasks;
    for (const auto& lookup : lookups) {
        tasks.push_back(spawnTask(strand_.get_inner_executor(), lookUpSRVRecords(lookup.service, domain)));
    }
    std::array<bool, 4> awaited{};
    const auto serverFrom = [&](std::size_t index) -> asio::awaitable<std::optional<DiscoveredMailServer>> {
        awaited[index] = true;
        const auto records = co_await tasks[index].join();
        const auto chosen = selectSRVRecord(records, randomSRVNumber_);
        if (!chosen) {
            co_return std::nullopt;
        }
        auto host = normalizedHostname(chosen->host);
        co_return DiscoveredMailServer{std::move(*host), chosen->port, lookups[index].security, emailAddress};
    };
    ServerPair pair;
    // A cancelled caller stops waiting at once: the look-ups still running
    // are cancelled below and their answers dropped.
    pair.incoming = co_await serverFrom(0);
    if (!pair.incoming && !co_await isCancelled()) {
        pair.incoming = co_await serverFrom(1);
    }
    if (!co_await isCancelled()) {
        pair.outgoing = co_await serverFrom(2);
    }
    if (!pair.outgoing && !co_await isCancelled()) {
        pair.outgoing = co_await serverFrom(3);
    }
    for (std::size_t index = 0; index < tasks.size(); ++index) {
        if (!awaited[index]) {
            tasks[index].cancel();
        }
    }
    for (auto& task : tasks) {
        co_await task.join();
    }
    co_return pair;
}

asio::awaitable<std::vector<MailDiscoverySRVRecord>> MailAccountDiscoveryService::lookUpSRVRecords(std::string service,
                                                                                                   std::string domain) {
    co_await asio::this_coro::throw_if_cancelled(false);
    if (co_await isCancelled()) {
        co_return std::vector<MailDiscoverySRVRecord>{};
    }
    std::vector<MailDiscoverySRVRecord> records;
    try {
        records = co_await resolveSRV_(service + domain);
    } catch (...) {
        co_return std::vector<MailDiscoverySRVRecord>{};
    }
    if (co_await isCancelled()) {
        co_return std::vector<MailDiscoverySRVRecord>{};
    }
    for (const auto& record : records) {
        // "." says the service is not offered: no answer to refuse.
        if (record.host != "." && !normalizedHostname(record.host)) {
            discoveryLog()->warn("SRV answer for {}{} refused: target {} is not a host name", service,
                                 foundation::Log::personal(domain), foundation::Log::personal(record.host));
        }
    }
    co_return records;
}

foundation::HTTPSessionConfiguration autoconfigSessionConfiguration() {
    foundation::HTTPSessionConfiguration configuration;
    configuration.connectTimeout = std::chrono::seconds(10);
    configuration.stallTimeout = std::chrono::seconds(10);
    configuration.totalTimeout = std::chrono::seconds(15);
    return configuration;
}

asio::awaitable<std::vector<std::uint8_t>> fetchAutoconfigDocument(foundation::BlockingPool& pool, std::string url,
                                                                   foundation::HTTPSessionConfiguration configuration) {
    foundation::HTTPRequest request(std::move(url));
    request.headerFields.emplace_back("Accept", "application/xml, text/xml;q=0.9");
    auto loaded = co_await foundation::boundedData(pool, std::move(request), {200, 300},
                                                   static_cast<std::int64_t>(maximumAutoconfigDocumentBytes),
                                                   foundation::HTTPRedirectPolicy::sameHTTPSOrigin, configuration);
    co_return std::move(loaded.data);
}

asio::awaitable<std::vector<MailDiscoverySRVRecord>>
resolveSRVRecordsWithDNSService(foundation::BlockingPool& pool, std::string name,
                                std::optional<DNSNameServer> nameServer, std::chrono::duration<double> timeout) {
    // The query cannot be interrupted, so the caller's cancellation is kept
    // away from it: Asio 1.81 would rethrow a cancellation that arrives while
    // the spawned query runs on the pool's thread instead of to the caller.
    const auto answers =
        co_await asio::co_spawn(pool.executor(), queryOnPoolThread(std::move(name), std::move(nameServer), timeout),
                                asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
    std::vector<MailDiscoverySRVRecord> records;
    records.reserve(answers.size());
    for (const auto& answer : answers) {
        records.push_back({answer.priority, answer.weight, answer.port, answer.host});
    }
    co_return records;
}

std::int64_t systemRandomSRVNumber(std::int64_t lower, std::int64_t upper) {
    std::random_device system;
    return std::uniform_int_distribution<std::int64_t>(lower, upper)(system);
}

} // namespace varek::services
