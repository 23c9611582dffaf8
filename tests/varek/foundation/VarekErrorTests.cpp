#include "varek/foundation/VarekError.h"

#include "varek/foundation/Localization.h"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include <stdexcept>
#include <system_error>

using namespace varek::foundation;
using Domain = VarekError::Domain;
using Code = VarekError::Code;

namespace {

std::exception_ptr failure(const std::string& text) { return std::make_exception_ptr(std::runtime_error(text)); }

class VarekErrorTests : public testing::Test {
protected:
    void TearDown() override { Localization::installTable({}); }
};

} // namespace

TEST_F(VarekErrorTests, DescribesItselfFromTheTablesWithFallBacks) {
    const VarekError plain(Domain::network, Code::connectionFailed);
    EXPECT_EQ(plain.errorDescription(), "Network Error: Failed to connect to server");
    EXPECT_EQ(plain.failureReason(), std::nullopt);
    EXPECT_EQ(plain.recoverySuggestion(), "Check your internet connection and try again.");
    EXPECT_STREQ(plain.what(), "Network Error: Failed to connect to server");

    const VarekError refresh(Domain::authentication, Code::tokenRefreshFailed);
    EXPECT_EQ(refresh.failureReason(), std::nullopt);
    EXPECT_EQ(refresh.recoverySuggestion(), "Sign out and sign in again to get a new token.");
    const VarekError oauth(Domain::authentication, Code::oauthFailed);
    EXPECT_EQ(oauth.recoverySuggestion(), "Verify your credentials and try signing in again.");

    const VarekError timedOut(Domain::network, Code::timeout, "IMAP");
    EXPECT_EQ(timedOut.errorDescription(), "Network Error: Connection timed out (IMAP)");
    EXPECT_EQ(timedOut.failureReason(), "The server did not respond in time.");

    // An empty context still counts as present.
    EXPECT_EQ(VarekError(Domain::smtp, Code::sendFailed, "").errorDescription(),
              "SMTP Error: Failed to send message ()");
    EXPECT_EQ(VarekError::codeMessage(Code::openPGPUnavailable), "Varek\u2019s built-in OpenPGP engine is unavailable");
}

TEST_F(VarekErrorTests, CountsOfReasonsAndRecoveriesMatchTheTables) {
    int reasons = 0;
    int recoveries = 0;
    for (int i = 0; i < VarekError::codeCount; ++i) {
        const auto code = static_cast<Code>(i);
        EXPECT_FALSE(VarekError::codeMessage(code).empty());
        reasons += VarekError::codeReason(code).has_value() ? 1 : 0;
        recoveries += VarekError::codeRecovery(code).has_value() ? 1 : 0;
    }
    EXPECT_EQ(reasons, 9);
    EXPECT_EQ(recoveries, 13);
    EXPECT_EQ(VarekError::keyComponent(Code::dnsLookupFailed), "dns_failed");
    EXPECT_EQ(VarekError::keyComponent(Code::wkdLookupFailed), "wkd_failed");
    EXPECT_EQ(VarekError::keyComponent(Code::missingConfiguration), "missing_config");
    EXPECT_EQ(VarekError::keyComponent(Code::permissionDenied), "permission_denied");
}

TEST_F(VarekErrorTests, LooksTextsUpByDottedKeysAndShowsDefaultsForMissingOnes) {
    Localization::installTable({{"varek.error.domain.imap", "Erreur IMAP"},
                                {"varek.error.code.not_connected.message", "Non connecté"},
                                {"varek.error.domain.imap.recovery", "Vérifiez le serveur."},
                                {"varek.error.code.rate_limited.reason", "Trop de requêtes."}});
    const VarekError error(Domain::imap, Code::notConnected);
    EXPECT_EQ(error.errorDescription(), "Erreur IMAP: Non connecté");
    EXPECT_EQ(error.recoverySuggestion(), "Vérifiez le serveur.");
    const VarekError limited(Domain::keyManagement, Code::rateLimited);
    EXPECT_EQ(limited.failureReason(), "Trop de requêtes.");
    EXPECT_EQ(limited.recoverySuggestion(), "Wait a few minutes before trying again.");
}

TEST_F(VarekErrorTests, EqualityComparesDomainAndCodeOnly) {
    const VarekError a(Domain::imap, Code::fetchFailed, "one", failure("x"));
    const VarekError b(Domain::imap, Code::fetchFailed);
    EXPECT_EQ(a, b);
    EXPECT_NE(a.line(), b.line());
    EXPECT_FALSE(a == VarekError(Domain::smtp, Code::fetchFailed));
    EXPECT_FALSE(a == VarekError(Domain::imap, Code::sendFailed));
}

TEST_F(VarekErrorTests, DebugDescriptionNamesDomainKeyContextCauseAndPosition) {
    // clang-format off
    const VarekError error(Domain::network, Code::dnsLookupFailed, "SMTP", failure("no such host")); const auto line = __LINE__;
    // clang-format on
    const std::string expected = "VarekError[network.dns_failed] context=\"SMTP\" underlying=no such host at "
                                 "VarekErrorTests.cpp:" +
                                 std::to_string(line);
    EXPECT_EQ(error.debugDescription(), expected);
    EXPECT_TRUE(error.file().ends_with("VarekErrorTests.cpp"));
    const VarekError bare(Domain::system, Code::keychainError);
    EXPECT_TRUE(bare.debugDescription().starts_with("VarekError[system.keychain_error] at VarekErrorTests.cpp:"));
}

TEST_F(VarekErrorTests, DomainRawValuesAreExact) {
    for (auto [raw, domain] : std::initializer_list<std::pair<std::string_view, Domain>>{
             {"network", Domain::network}, {"keyManagement", Domain::keyManagement}, {"system", Domain::system}}) {
        EXPECT_EQ(VarekError::domainFromRawValue(raw), domain);
        EXPECT_EQ(VarekError::rawValue(domain), raw);
    }
    EXPECT_EQ(VarekError::domainFromRawValue("Network"), std::nullopt);
    EXPECT_EQ(VarekError::domainFromRawValue("keymanagement"), std::nullopt);
    EXPECT_EQ(VarekError::domainFromRawValue(""), std::nullopt);
}

TEST_F(VarekErrorTests, ClassifiesForeignErrorsByTheFirstMatchingWords) {
    struct Case {
        const char* description;
        Code expected;
    };
    const Case cases[] = {
        {"NIOConnectionRefused", Code::connectionRefused},
        {"The operation couldn't be completed. (error 113.)", Code::connectionRefused},
        {"The request timed out.", Code::timeout},
        {"Timeout waiting for greeting", Code::timeout},
        {"could not resolve mail.example.org", Code::dnsLookupFailed},
        {"unknown hostname", Code::dnsLookupFailed},
        {"certificate verify failed and timed out", Code::timeout},
        {"TLS handshake failed", Code::sslError},
        {"the network is down", Code::hostUnreachable},
        {"", Code::connectionFailed},
        {"broken pipe", Code::connectionFailed},
    };
    for (const auto& c : cases) {
        const auto error = VarekError::fromNetworkError(failure(c.description), "IMAP");
        EXPECT_EQ(error.code(), c.expected) << c.description;
        EXPECT_EQ(error.domain(), Domain::network);
        EXPECT_EQ(error.context(), "IMAP");
        EXPECT_TRUE(error.underlyingError() != nullptr);
    }
}

TEST_F(VarekErrorTests, ClassifiesSystemErrorsByTheirNumbers) {
    const auto refused =
        std::make_exception_ptr(boost::system::system_error(boost::asio::error::connection_refused, "connect"));
    EXPECT_EQ(VarekError::fromNetworkError(refused, std::nullopt).code(), Code::connectionRefused);
    const auto unreachable =
        std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::network_unreachable), "connect"));
    EXPECT_EQ(VarekError::fromNetworkError(unreachable, std::nullopt).code(), Code::hostUnreachable);
    const auto notFound =
        std::make_exception_ptr(boost::system::system_error(boost::asio::error::host_not_found, "resolve"));
    EXPECT_EQ(VarekError::fromNetworkError(notFound, "SMTP").code(), Code::dnsLookupFailed);
}
