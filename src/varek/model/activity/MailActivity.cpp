#include "varek/model/activity/MailActivity.h"

#include "varek/foundation/BoundedHTTPResponseLoader.h"
#include "varek/foundation/UnicodeText.h"
#include "varek/foundation/VarekError.h"
#include "varek/model/entities/RawValueTable.h"

#include <curl/curl.h>

#include <array>
#include <vector>

namespace varek::model {
namespace {

constexpr RawValueTable<MailActivityCategory, 7> categories{{
    {MailActivityCategory::synchronization, "synchronization"},
    {MailActivityCategory::monitoring, "monitoring"},
    {MailActivityCategory::authentication, "authentication"},
    {MailActivityCategory::transportSecurity, "transportSecurity"},
    {MailActivityCategory::pendingMutation, "pendingMutation"},
    {MailActivityCategory::outbox, "outbox"},
    {MailActivityCategory::account, "account"},
}};

constexpr RawValueTable<MailActivityOutcome, 5> outcomes{{
    {MailActivityOutcome::started, "started"},
    {MailActivityOutcome::succeeded, "succeeded"},
    {MailActivityOutcome::failed, "failed"},
    {MailActivityOutcome::paused, "paused"},
    {MailActivityOutcome::requiresReview, "requiresReview"},
}};

constexpr RawValueTable<MailActivityCode, 15> codes{{
    {MailActivityCode::fullSync, "fullSync"},
    {MailActivityCode::quickSync, "quickSync"},
    {MailActivityCode::idle, "idle"},
    {MailActivityCode::polling, "polling"},
    {MailActivityCode::manual, "manual"},
    {MailActivityCode::accountDisabled, "accountDisabled"},
    {MailActivityCode::invalidCredentials, "invalidCredentials"},
    {MailActivityCode::tokenExpired, "tokenExpired"},
    {MailActivityCode::tlsFailure, "tlsFailure"},
    {MailActivityCode::timeout, "timeout"},
    {MailActivityCode::networkUnavailable, "networkUnavailable"},
    {MailActivityCode::uidValidityChanged, "uidValidityChanged"},
    {MailActivityCode::sentCopyPending, "sentCopyPending"},
    {MailActivityCode::storageFailure, "storageFailure"},
    {MailActivityCode::unknown, "unknown"},
}};

constexpr RawValueTable<AccountMonitoringMode, 3> monitoringModes{{
    {AccountMonitoringMode::inactive, "inactive"},
    {AccountMonitoringMode::idle, "idle"},
    {AccountMonitoringMode::polling, "polling"},
}};

MailActivityCode codeForApplicationError(foundation::VarekError::Code code) {
    using Code = foundation::VarekError::Code;
    switch (code) {
    case Code::connectionFailed:
    case Code::connectionRefused:
    case Code::hostUnreachable:
    case Code::dnsLookupFailed:
    case Code::notConnected: return MailActivityCode::networkUnavailable;
    case Code::timeout: return MailActivityCode::timeout;
    case Code::sslError: return MailActivityCode::tlsFailure;
    case Code::invalidCredentials:
    case Code::tokenRefreshFailed:
    case Code::oauthFailed:
    case Code::missingCredentials:
    case Code::noRefreshToken: return MailActivityCode::invalidCredentials;
    case Code::tokenExpired: return MailActivityCode::tokenExpired;
    case Code::keychainError:
    case Code::fileSystemError:
    case Code::permissionDenied: return MailActivityCode::storageFailure;
    default: return MailActivityCode::unknown;
    }
}

// The URL loader's transport failures, by libcurl's code.
MailActivityCode codeForTransportError(int curlCode) {
    switch (curlCode) {
    case CURLE_OPERATION_TIMEDOUT: return MailActivityCode::timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT: return MailActivityCode::tlsFailure;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR: return MailActivityCode::networkUnavailable;
    default: return MailActivityCode::unknown;
    }
}

struct KeywordGroup {
    AccountIssueKind kind;
    std::vector<std::string_view> keywords;
};

const std::vector<KeywordGroup>& keywordGroups() {
    static const std::vector<KeywordGroup> groups{
        {AccountIssueKind::authentication,
         {"oauth", "authentication", "authentification", "credential", "password", "mot de passe", "identifiant",
          "token", "jeton"}},
        {AccountIssueKind::tls, {"certificate", "certificat", "tls", "ssl"}},
        {AccountIssueKind::timeout, {"timeout", "timed out", "d\u00e9lai", "delai"}},
        {AccountIssueKind::network,
         {"network", "r\u00e9seau", "reseau", "offline", "hors ligne", "connection", "connexion", "unreachable",
          "injoignable", "dns"}},
        {AccountIssueKind::storage,
         {"keychain", "trousseau", "storage", "stockage", "database", "base de donn\u00e9es", "file system"}},
        {AccountIssueKind::server, {"server", "serveur", "imap", "smtp", "mailbox", "bo\u00eete aux lettres"}},
    };
    return groups;
}

} // namespace

std::string_view rawValue(MailActivityCategory value) { return categories.rawValue(value); }
std::string_view rawValue(MailActivityOutcome value) { return outcomes.rawValue(value); }
std::string_view rawValue(MailActivityCode value) { return codes.rawValue(value); }
std::string_view rawValue(AccountMonitoringMode value) { return monitoringModes.rawValue(value); }

std::optional<MailActivityCategory> mailActivityCategoryFromRawValue(std::string_view text) {
    return categories.fromRawValue(text);
}

std::optional<MailActivityOutcome> mailActivityOutcomeFromRawValue(std::string_view text) {
    return outcomes.fromRawValue(text);
}

std::optional<MailActivityCode> mailActivityCodeFromRawValue(std::string_view text) { return codes.fromRawValue(text); }

std::optional<AccountMonitoringMode> accountMonitoringModeFromRawValue(std::string_view text) {
    return monitoringModes.fromRawValue(text);
}

MailActivityCode mailActivityCodeFromError(const std::exception_ptr& error) {
    if (!error) return MailActivityCode::unknown;
    try {
        std::rethrow_exception(error);
    } catch (const MailActivityClassifiable& classifiable) {
        return classifiable.mailActivityCode();
    } catch (const foundation::VarekError& applicationError) {
        return codeForApplicationError(applicationError.code());
    } catch (const foundation::HTTPTransportError& transportError) {
        return codeForTransportError(transportError.curlCode());
    } catch (...) {
        return MailActivityCode::unknown;
    }
}

std::optional<AccountIssueKind> issueKind(MailActivityCode code) {
    switch (code) {
    case MailActivityCode::invalidCredentials:
    case MailActivityCode::tokenExpired: return AccountIssueKind::authentication;
    case MailActivityCode::tlsFailure: return AccountIssueKind::tls;
    case MailActivityCode::timeout: return AccountIssueKind::timeout;
    case MailActivityCode::networkUnavailable: return AccountIssueKind::network;
    case MailActivityCode::storageFailure: return AccountIssueKind::storage;
    default: return std::nullopt;
    }
}

std::optional<AccountIssueKind> accountIssueKindFromErrorText(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string folded = foundation::lowercased(foundation::trimmingWhitespaceAndNewlines(*text));
    if (folded.empty()) return std::nullopt;
    for (const auto& group : keywordGroups()) {
        for (std::string_view keyword : group.keywords) {
            if (folded.find(keyword) != std::string::npos) return group.kind;
        }
    }
    return AccountIssueKind::other;
}

} // namespace varek::model
