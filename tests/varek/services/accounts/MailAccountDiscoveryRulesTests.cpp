// The rules that need no network: the built-in table, the autoconfig URLs,
// reading documents, checking host names and choosing among SRV answers.

#include "varek/foundation/VarekError.h"
#include "varek/services/accounts/MailAccountDiscoveryService.h"

#include "AutoconfigDocuments.h"

#include <gtest/gtest.h>

#include <deque>

using namespace varek::services;
using varek::foundation::VarekError;
using Service = MailAccountDiscoveryService;
using Security = DiscoveredMailSecurity;

namespace {

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::string document(std::string_view servers) { return varek::testing::autoconfigDocument(servers); }
std::string imap(std::string_view host, std::string_view port, std::string_view socketType,
                 std::optional<std::string_view> username = "%EMAILADDRESS%") {
    return varek::testing::autoconfigIMAP(host, port, socketType, username);
}
std::string smtp(std::string_view host, std::string_view port, std::string_view socketType) {
    return varek::testing::autoconfigSMTP(host, port, socketType);
}
using varek::testing::autoconfigServer;

Service::ServerPair parse(const std::string& xml, std::string_view address = "ann@example.test") {
    return Service::parseAutoconfiguration(bytes(xml), address);
}

std::string failureContext(const std::string& xml) {
    try {
        parse(xml);
    } catch (const VarekError& e) {
        EXPECT_EQ(e.domain(), VarekError::Domain::configuration);
        EXPECT_EQ(e.code(), VarekError::Code::invalidConfiguration);
        return e.context().value_or("");
    }
    return "<accepted>";
}

// A random source that replays `draws` and records each range it was asked.
struct ScriptedRandom {
    std::deque<std::int64_t> draws;
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;

    Service::RandomSRVNumber function() {
        return [this](std::int64_t lower, std::int64_t upper) {
            ranges.emplace_back(lower, upper);
            const auto value = draws.front();
            draws.pop_front();
            return value;
        };
    }
};

MailDiscoverySRVRecord srv(std::uint16_t priority, std::uint16_t weight, std::string host, std::uint16_t port = 993) {
    return {priority, weight, port, std::move(host)};
}

} // namespace

TEST(MailAccountDiscoveryRules, BuiltInTableMatchesWholeDomainsOnly) {
    const auto google = Service::builtInConfiguration("googlemail.com", "ann@googlemail.com");
    ASSERT_TRUE(google);
    EXPECT_EQ(google->source, MailAccountDiscoveryResult::Source::builtIn);
    EXPECT_EQ(google->incoming,
              (DiscoveredMailServer{"imap.gmail.com", 993, Security::implicitTLS, "ann@googlemail.com"}));
    EXPECT_EQ(google->outgoing,
              (DiscoveredMailServer{"smtp.gmail.com", 465, Security::implicitTLS, "ann@googlemail.com"}));
    EXPECT_FALSE(google->needsHostConfirmation());

    const auto microsoft = Service::builtInConfiguration("live.com", "ann@live.com");
    ASSERT_TRUE(microsoft);
    EXPECT_EQ(microsoft->outgoing.port, 587);
    EXPECT_EQ(microsoft->outgoing.security, Security::startTLS);
    for (const auto* domain : {"icloud.com", "me.com", "mac.com", "yahoo.com", "outlook.com", "hotmail.com"}) {
        EXPECT_TRUE(Service::builtInConfiguration(domain, "ann@x")) << domain;
    }
    for (const auto* domain : {"mail.gmail.com", "gmail.com.example", "ymail.com", ""}) {
        EXPECT_FALSE(Service::builtInConfiguration(domain, "ann@x")) << domain;
    }
}

TEST(MailAccountDiscoveryRules, AutoconfigURLsAskTheDomainsOwnHostsOnly) {
    EXPECT_EQ(
        Service::autoconfigURLs("example.test", "a+b&c@example.test"),
        (std::vector<std::string>{
            "https://autoconfig.example.test/mail/config-v1.1.xml?emailaddress=a%2Bb%26c@example.test",
            "https://example.test/.well-known/autoconfig/mail/config-v1.1.xml?emailaddress=a%2Bb%26c@example.test"}));
    // A domain that would not make exactly that host forms no URL.
    for (const auto* domain : {"evil.test:444", "evil.test/x", "evil.test?", "user@evil.test", ""}) {
        EXPECT_TRUE(Service::autoconfigURLs(domain, "ann@x.test").empty()) << domain;
    }
}

TEST(MailAccountDiscoveryRules, ReadsServersOfEitherKindAndPrefersImplicitTLSInDocumentOrder) {
    const auto pair =
        parse(document(imap("imap-start.example.test", "143", "STARTTLS") +
                       imap("imap-ssl.example.test", "993", "SSL") + imap("imap-ssl2.example.test", "993", "SSL") +
                       autoconfigServer("incomingServer", "pop3", "pop.example.test", "995", "SSL") +
                       smtp(" SMTP.Example.Test. ", "+587", " starttls ")));
    ASSERT_TRUE(pair.incoming && pair.outgoing);
    EXPECT_EQ(*pair.incoming,
              (DiscoveredMailServer{"imap-ssl.example.test", 993, Security::implicitTLS, "ann@example.test"}));
    EXPECT_EQ(*pair.outgoing, (DiscoveredMailServer{"smtp.example.test", 587, Security::startTLS, "ann@example.test"}));

    const auto onlyImap = parse(document(imap("imap.example.test", "993", "SSL/TLS")));
    EXPECT_TRUE(onlyImap.incoming);
    EXPECT_FALSE(onlyImap.outgoing);
}

TEST(MailAccountDiscoveryRules, SkipsServerElementsThatCannotBeUsed) {
    struct Case {
        const char* what;
        std::string element;
    };
    const std::vector<Case> cases{
        {"plain socket", imap("imap.example.test", "143", "plain")},
        {"no socket type", "<incomingServer type=\"imap\"><hostname>imap.example.test</hostname><port>993</port>"
                           "</incomingServer>"},
        {"port 0", imap("imap.example.test", "0", "SSL")},
        {"port 70000", imap("imap.example.test", "70000", "SSL")},
        {"port not a number", imap("imap.example.test", "993a", "SSL")},
        {"no port", "<incomingServer type=\"imap\"><hostname>imap.example.test</hostname><socketType>SSL"
                    "</socketType></incomingServer>"},
        {"empty user name", imap("imap.example.test", "993", "SSL", "")},
        {"host with a space", imap("imap example.test", "993", "SSL")},
        {"host with a port", imap("imap.example.test:993", "993", "SSL")},
        {"host with a path", imap("imap.example.test/x", "993", "SSL")},
        {"host of dots", imap("...", "993", "SSL")},
        {"host too long", imap(std::string(254, 'a'), "993", "SSL")},
        {"no type", "<incomingServer><hostname>imap.example.test</hostname><port>993</port><socketType>SSL"
                    "</socketType></incomingServer>"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(parse(document(c.element)).incoming) << c.what;
    }
}

TEST(MailAccountDiscoveryRules, UserNamePlaceholders) {
    const auto username = [](std::optional<std::string_view> written) {
        const auto pair = parse(document(imap("imap.example.test", "993", "SSL", written)), "ann.lee@example.test");
        return pair.incoming ? pair.incoming->username.value_or("<none>") : "<skipped>";
    };
    EXPECT_EQ(username("%emailLocalPart%"), "ann.lee");
    EXPECT_EQ(username("%EMAILLOCALPART%"), "ann.lee");
    EXPECT_EQ(username("%EmailAddress%"), "ann.lee@example.test");
    EXPECT_EQ(username(std::nullopt), "ann.lee@example.test");
    EXPECT_EQ(username("  "), "<skipped>");
    EXPECT_EQ(username("%EMAILDOMAIN%"), "%EMAILDOMAIN%");
    EXPECT_EQ(username("<![CDATA[x-%EMAILLOCALPART%]]>"), "x-ann.lee");
}

TEST(MailAccountDiscoveryRules, NamespacesAndCaseOfElementNamesDoNotMatter) {
    const auto pair = parse("<c:clientConfig xmlns:c=\"urn:x\"><c:emailProvider>"
                            "<c:INCOMINGSERVER c:type=\"IMAP\"><c:HostName>imap.example.test</c:HostName>"
                            "<c:Port>993</c:Port><c:SocketType>ssl</c:SocketType></c:INCOMINGSERVER>"
                            "</c:emailProvider></c:clientConfig>");
    ASSERT_TRUE(pair.incoming);
    EXPECT_EQ(pair.incoming->hostname, "imap.example.test");
}

TEST(MailAccountDiscoveryRules, RefusesUnsafeAndMalformedDocuments) {
    const std::string unsafe = "Mail autoconfiguration XML is unsafe";
    const std::string malformed = "Mail autoconfiguration XML is malformed";
    const std::string good = document(imap("imap.example.test", "993", "SSL"));
    EXPECT_EQ(failureContext("<!DOCTYPE clientConfig>" + good), unsafe);
    EXPECT_EQ(failureContext("<!-- <!DocType x> -->" + good), unsafe);
    // Diacritics are ignored as well as case.
    EXPECT_EQ(failureContext("<!-- <!dóctype x> -->" + good), unsafe);
    EXPECT_EQ(failureContext("<!DOCTYPE x [<!ENTITY a \"b\">]>" + good), unsafe);
    EXPECT_EQ(failureContext(good + std::string(maximumAutoconfigDocumentBytes - good.size() + 1, ' ')), unsafe);
    EXPECT_EQ(failureContext(good + std::string(maximumAutoconfigDocumentBytes - good.size(), ' ')), "<accepted>");

    EXPECT_EQ(failureContext(""), malformed);
    EXPECT_EQ(failureContext("<clientConfig><emailProvider></clientConfig>"), malformed);
    EXPECT_EQ(failureContext("not xml at all"), malformed);
    EXPECT_EQ(failureContext(document("<incomingServer type=\"imap\"><hostname>\xff\xfe</hostname></incomingServer>")),
              malformed);
}

TEST(MailAccountDiscoveryRules, ADeeplyNestedDocumentIsReadWithoutRecursion) {
    std::string xml;
    const int depth = 70'000; // 490 KB, under the size limit
    for (int i = 0; i < depth; ++i) {
        xml += "<a>";
    }
    for (int i = 0; i < depth; ++i) {
        xml += "</a>";
    }
    EXPECT_FALSE(parse(xml).incoming);
}

TEST(MailAccountDiscoveryRules, TakesOnlyHostNamesAndIPAddresses) {
    const std::string label63(63, 'a');
    const std::string longest = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
    const std::pair<std::string, std::string> good[] = {
        {"  Mail.Example.TEST..\n", "mail.example.test"},
        {longest, longest},
        {label63 + ".test", label63 + ".test"},
        {"xn--bcher-kva.test", "xn--bcher-kva.test"},
        {"a-1.b2.test", "a-1.b2.test"},
        {"localhost", "localhost"},
        {"192.0.2.1", "192.0.2.1"},
        {"[2001:DB8::1]", "2001:db8::1"},
        {"::1", "::1"},
    };
    for (const auto& [typed, normalised] : good) {
        EXPECT_EQ(Service::normalizedHostname(typed), normalised) << typed;
    }
    std::vector<std::string> bad{"", ".", "a b", "a\tb", "a:1", "a/b", "a?b", "a#b", "u@a", "a\\b"};
    // Names a resolver does not read as written.
    bad.insert(bad.end(), {"&e;", "a;b", "a%0ab", "-a", "a-.test", "a..b", "a_b.test", "b\u00FCcher.test"});
    bad.insert(bad.end(), {"\u200Bmail.example.test", "mail.example.test\u200B", std::string("a\0b.test", 8)});
    bad.insert(bad.end(), {longest + "a", std::string(64, 'a') + ".test"});
    // Numbers that are no address.
    bad.insert(bad.end(), {"1.2.3.999", "10.1", "[]", "[192.0.2.1]", "[mail.test]"});
    for (const auto& name : bad) {
        EXPECT_FALSE(Service::normalizedHostname(name)) << name;
    }
}

TEST(MailAccountDiscoveryRules, SRVSelectionFollowsPriorityThenWeight) {
    // Only the lowest priority value counts, whatever the weights.
    {
        ScriptedRandom random;
        EXPECT_EQ(Service::selectSRVRecord({srv(10, 100, "far.test"), srv(5, 0, "near.test")}, random.function()),
                  srv(5, 0, "near.test"));
        EXPECT_TRUE(random.ranges.empty()) << "a single usable record needs no draw";
    }
    // Weight 0 sorts first and wins only on a draw of 0.
    for (const auto& [draw, expected] : std::vector<std::pair<std::int64_t, std::string>>{
             {0, "zero.test"}, {1, "ten.test"}, {10, "ten.test"}, {11, "ten.test"}}) {
        ScriptedRandom random{{draw}, {}};
        EXPECT_EQ(Service::selectSRVRecord({srv(0, 10, "ten.test"), srv(0, 0, "zero.test")}, random.function())->host,
                  expected)
            << draw;
        EXPECT_EQ(random.ranges, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 10}}));
    }
    // All weights 0: a draw over the positions after sorting by host.
    {
        ScriptedRandom random{{1}, {}};
        EXPECT_EQ(
            Service::selectSRVRecord({srv(0, 0, "c.test"), srv(0, 0, "A.test"), srv(0, 0, "b.test")}, random.function())
                ->host,
            "b.test");
        EXPECT_EQ(random.ranges, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 2}}));
    }
    // Equal hosts keep the answer order; the running sum picks the second.
    {
        ScriptedRandom random{{4}, {}};
        EXPECT_EQ(
            Service::selectSRVRecord({srv(0, 3, "same.test", 1), srv(0, 3, "same.test", 2)}, random.function())->port,
            2);
    }
}

TEST(MailAccountDiscoveryRules, UnusableSRVTargetsAreNeverChosen) {
    ScriptedRandom random;
    EXPECT_FALSE(Service::selectSRVRecord({srv(0, 0, ".")}, random.function()));
    EXPECT_FALSE(Service::selectSRVRecord({srv(0, 0, "mail.test", 0)}, random.function()));
    EXPECT_FALSE(Service::selectSRVRecord({}, random.function()));
    // An unusable record with a lower priority value does not hide a usable one.
    EXPECT_EQ(Service::selectSRVRecord({srv(0, 0, "bad host"), srv(9, 0, "good.test")}, random.function())->host,
              "good.test");
}

TEST(MailAccountDiscoveryRules, DomainMembership) {
    EXPECT_TRUE(Service::isWithinDomain("example.test", "example.test"));
    EXPECT_TRUE(Service::isWithinDomain("imap.example.test", "example.test"));
    EXPECT_FALSE(Service::isWithinDomain("badexample.test", "example.test"));
    EXPECT_FALSE(Service::isWithinDomain("example.test.evil", "example.test"));
    EXPECT_FALSE(Service::isWithinDomain("test", "example.test"));
}

TEST(MailAccountDiscoveryRules, RawValues) {
    EXPECT_EQ(discoverySourceFromRawValue("httpsAutoconfig"), MailAccountDiscoveryResult::Source::httpsAutoconfig);
    EXPECT_EQ(rawValue(MailAccountDiscoveryResult::Source::dnsSRV), "dnsSRV");
    EXPECT_FALSE(discoverySourceFromRawValue("DNSSRV"));
    EXPECT_EQ(discoveredMailSecurityFromRawValue(rawValue(Security::startTLS)), Security::startTLS);
    EXPECT_FALSE(discoveredMailSecurityFromRawValue("ssl"));
}
