#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace varek::model {

// The enumerated values of the redacted activity log. Raw texts equal the
// case names and parse exactly; nothing free-form ever enters the log.

enum class MailActivityCategory {
    synchronization,
    monitoring,
    authentication,
    transportSecurity,
    pendingMutation,
    outbox,
    account
};

enum class MailActivityOutcome { started, succeeded, failed, paused, requiresReview };

enum class MailActivityCode {
    fullSync,
    quickSync,
    idle,
    polling,
    manual,
    accountDisabled,
    invalidCredentials,
    tokenExpired,
    tlsFailure,
    timeout,
    networkUnavailable,
    uidValidityChanged,
    sentCopyPending,
    storageFailure,
    unknown,
};

enum class AccountMonitoringMode { inactive, idle, polling };

enum class AccountIssueKind { authentication, tls, timeout, network, server, storage, other };

std::string_view rawValue(MailActivityCategory value);
std::string_view rawValue(MailActivityOutcome value);
std::string_view rawValue(MailActivityCode value);
std::string_view rawValue(AccountMonitoringMode value);
std::optional<MailActivityCategory> mailActivityCategoryFromRawValue(std::string_view text);
std::optional<MailActivityOutcome> mailActivityOutcomeFromRawValue(std::string_view text);
std::optional<MailActivityCode> mailActivityCodeFromRawValue(std::string_view text);
std::optional<AccountMonitoringMode> accountMonitoringModeFromRawValue(std::string_view text);

// Errors of layers above the model (the sync coordinator's, for one) that
// know their own activity code implement this.
class MailActivityClassifiable {
public:
    virtual ~MailActivityClassifiable() = default;
    virtual MailActivityCode mailActivityCode() const noexcept = 0;
};

// The code an error stands for: classifiable errors name it, application
// errors and the URL loader's transport errors map by their code, anything
// else is `unknown`.
MailActivityCode mailActivityCodeFromError(const std::exception_ptr& error);

// The issue kind a code stands for; none for codes that are not problems.
std::optional<AccountIssueKind> issueKind(MailActivityCode code);

// Classifies a stored free-text error by English and French keywords; none
// for no text or blank text, `other` when no keyword matches.
std::optional<AccountIssueKind> accountIssueKindFromErrorText(const std::optional<std::string>& text);

} // namespace varek::model
