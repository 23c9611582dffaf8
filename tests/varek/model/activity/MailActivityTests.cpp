#include "varek/model/activity/MailActivity.h"

#include "varek/foundation/BoundedHTTPResponseLoader.h"
#include "varek/foundation/VarekError.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

using namespace varek;
using namespace varek::model;
using foundation::VarekError;

namespace {

struct CoordinatorError : std::runtime_error, MailActivityClassifiable {
    explicit CoordinatorError(MailActivityCode code) : std::runtime_error("sync"), code(code) {}
    MailActivityCode mailActivityCode() const noexcept override { return code; }
    MailActivityCode code;
};

std::exception_ptr applicationError(VarekError::Code code) {
    return std::make_exception_ptr(VarekError(VarekError::Domain::network, code));
}

std::exception_ptr transportError(CURLcode code) {
    return std::make_exception_ptr(foundation::HTTPTransportError(code, curl_easy_strerror(code)));
}

TEST(MailActivityTest, RawTextsParseExactly) {
    for (int i = 0; i <= int(MailActivityCode::unknown); ++i) {
        auto code = MailActivityCode(i);
        EXPECT_EQ(mailActivityCodeFromRawValue(rawValue(code)), code) << rawValue(code);
    }
    for (int i = 0; i <= int(MailActivityCategory::account); ++i)
        EXPECT_EQ(mailActivityCategoryFromRawValue(rawValue(MailActivityCategory(i))), MailActivityCategory(i));
    for (int i = 0; i <= int(MailActivityOutcome::requiresReview); ++i)
        EXPECT_EQ(mailActivityOutcomeFromRawValue(rawValue(MailActivityOutcome(i))), MailActivityOutcome(i));
    EXPECT_EQ(rawValue(MailActivityCategory::transportSecurity), "transportSecurity");
    EXPECT_EQ(rawValue(MailActivityOutcome::requiresReview), "requiresReview");
    EXPECT_EQ(accountMonitoringModeFromRawValue("polling"), AccountMonitoringMode::polling);
    for (const char* text : {"", "FullSync", "fullSync ", "Started", "sync"}) {
        EXPECT_FALSE(mailActivityCodeFromRawValue(text)) << text;
        EXPECT_FALSE(mailActivityOutcomeFromRawValue(text)) << text;
        EXPECT_FALSE(mailActivityCategoryFromRawValue(text)) << text;
        EXPECT_FALSE(accountMonitoringModeFromRawValue(text)) << text;
    }
}

TEST(MailActivityTest, CodeOfAnError) {
    struct Case {
        const char* name;
        std::exception_ptr error;
        MailActivityCode code;
    };
    const std::vector<Case> cases{
        {"coordinator: account disabled", std::make_exception_ptr(CoordinatorError(MailActivityCode::accountDisabled)),
         MailActivityCode::accountDisabled},
        {"coordinator: other", std::make_exception_ptr(CoordinatorError(MailActivityCode::unknown)),
         MailActivityCode::unknown},
        {"dns", applicationError(VarekError::Code::dnsLookupFailed), MailActivityCode::networkUnavailable},
        {"not connected", applicationError(VarekError::Code::notConnected), MailActivityCode::networkUnavailable},
        {"timeout", applicationError(VarekError::Code::timeout), MailActivityCode::timeout},
        {"ssl", applicationError(VarekError::Code::sslError), MailActivityCode::tlsFailure},
        {"no refresh token", applicationError(VarekError::Code::noRefreshToken), MailActivityCode::invalidCredentials},
        {"token expired", applicationError(VarekError::Code::tokenExpired), MailActivityCode::tokenExpired},
        {"permission", applicationError(VarekError::Code::permissionDenied), MailActivityCode::storageFailure},
        {"user cancelled", applicationError(VarekError::Code::userCancelled), MailActivityCode::unknown},
        {"url timed out", transportError(CURLE_OPERATION_TIMEDOUT), MailActivityCode::timeout},
        {"url certificate", transportError(CURLE_PEER_FAILED_VERIFICATION), MailActivityCode::tlsFailure},
        {"url client certificate", transportError(CURLE_SSL_CERTPROBLEM), MailActivityCode::tlsFailure},
        {"url host not found", transportError(CURLE_COULDNT_RESOLVE_HOST), MailActivityCode::networkUnavailable},
        {"url connection lost", transportError(CURLE_RECV_ERROR), MailActivityCode::networkUnavailable},
        {"url other", transportError(CURLE_TOO_MANY_REDIRECTS), MailActivityCode::unknown},
        {"anything else", std::make_exception_ptr(std::runtime_error("timeout")), MailActivityCode::unknown},
        {"no error", nullptr, MailActivityCode::unknown},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mailActivityCodeFromError(c.error), c.code) << c.name;
}

TEST(MailActivityTest, IssueKindOfACode) {
    const std::map<MailActivityCode, AccountIssueKind> problems{
        {MailActivityCode::invalidCredentials, AccountIssueKind::authentication},
        {MailActivityCode::tokenExpired, AccountIssueKind::authentication},
        {MailActivityCode::tlsFailure, AccountIssueKind::tls},
        {MailActivityCode::timeout, AccountIssueKind::timeout},
        {MailActivityCode::networkUnavailable, AccountIssueKind::network},
        {MailActivityCode::storageFailure, AccountIssueKind::storage},
    };
    for (int i = 0; i <= int(MailActivityCode::unknown); ++i) {
        auto code = MailActivityCode(i);
        auto found = problems.find(code);
        EXPECT_EQ(issueKind(code), found == problems.end() ? std::nullopt : std::optional(found->second))
            << rawValue(code);
    }
}

TEST(MailActivityTest, IssueKindOfErrorText) {
    struct Case {
        std::optional<std::string> text;
        std::optional<AccountIssueKind> kind;
    };
    const std::vector<Case> cases{
        {std::nullopt, std::nullopt},
        {"   \n\t", std::nullopt},
        {"Erreur inconnue", AccountIssueKind::other},
        {"D\u00c9LAI d\u00e9pass\u00e9", AccountIssueKind::timeout},
        {"D\u00e9lai d\u00e9pass\u00e9", AccountIssueKind::timeout},
        {"Server certificate is not trusted", AccountIssueKind::tls},
        {"The connection timed out", AccountIssueKind::timeout},
        {"IMAP said: wrong PASSWORD", AccountIssueKind::authentication},
        {"R\u00e9seau injoignable", AccountIssueKind::network},
        {"Base de donn\u00e9es pleine", AccountIssueKind::storage},
        {"Bo\u00eete aux lettres introuvable", AccountIssueKind::server},
        {"SMTP rejected the message", AccountIssueKind::server},
    };
    for (const Case& c : cases)
        EXPECT_EQ(accountIssueKindFromErrorText(c.text), c.kind) << c.text.value_or("(none)");
}

} // namespace
