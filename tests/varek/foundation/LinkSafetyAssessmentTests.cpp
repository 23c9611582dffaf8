#include "varek/foundation/LinkSafetyAssessment.h"

#include <gtest/gtest.h>

using namespace varek::foundation;
using F = LinkSafetyFinding;

TEST(LinkSafetyAssessmentTests, Findings) {
    struct Case {
        const char* url;
        std::optional<std::string> shown;
        std::set<F> findings;
    };
    const Case cases[] = {
        {"https://bank.example/login", "click here now", {}},
        {"https://bank.example/login", "www.bank.example.", {}},
        {"https://login.bank.example/", "bank.example", {}},
        {"https://bank.example/", "https://secure.bank.example/x", {}},
        {"https://evil.example/", "bank.example", {F::visibleDestinationMismatch}},
        {"https://evil.example/", "Bank", {}},
        {"http://192.168.1.10/x", std::nullopt, {F::insecureTransport, F::rawIPAddress}},
        {"https://[2001:db8::1]/", std::nullopt, {F::rawIPAddress}},
        {"https://user:pw@bank.example/", std::nullopt, {F::embeddedCredentials}},
        {"https://xn--bnk-sna.example/", std::nullopt, {F::internationalizedDomain}},
        {"https://b\xC3\xA4nk.example/", std::nullopt, {F::internationalizedDomain}},
        {"https:///path", std::nullopt, {F::invalidDestination}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LinkSafetyAssessment::assess(c.url, c.shown).findings, c.findings)
            << c.url << " / " << c.shown.value_or("-");
    }
    const auto noHost = LinkSafetyAssessment::assess("https:///path", std::nullopt);
    EXPECT_EQ(noHost.displayHost, "https:///path");
    EXPECT_EQ(LinkSafetyAssessment::assess("https://WWW.Bank.Example../", std::nullopt).displayHost, "bank.example");
}

TEST(LinkSafetyAssessmentTests, RawValuesRoundTrip) {
    for (const auto finding : allLinkSafetyFindings) {
        EXPECT_EQ(linkSafetyFinding(rawValue(finding)), finding);
    }
    EXPECT_EQ(rawValue(F::visibleDestinationMismatch), "visibleDestinationMismatch");
    EXPECT_EQ(linkSafetyFinding("rawIpAddress"), std::nullopt);
}
