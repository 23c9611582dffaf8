#include "varek/services/accounts/AccountCredentialUpdate.h"

#include "varek/foundation/Localization.h"
#include "varek/foundation/UnicodeText.h"
#include "varek/foundation/VarekError.h"
#include "varek/services/accounts/KeychainServicing.h"

namespace varek::services {

using foundation::Localization;

namespace {

std::string trimmed(std::string_view text) { return foundation::trimmingWhitespaceAndNewlines(text); }

std::optional<std::string> entered(const std::optional<std::string>& password) {
    return password && !password->empty() ? password : std::nullopt;
}

std::optional<std::string> storedPassword(const std::optional<EmailCredentials>& credentials) {
    return credentials && !credentials->password.empty() ? std::optional(credentials->password) : std::nullopt;
}

} // namespace

AccountCredentialUpdateError::AccountCredentialUpdateError(Case kind, std::string description,
                                                           std::exception_ptr saveError,
                                                           std::exception_ptr rollbackError)
    : std::runtime_error(std::move(description)), case_(kind), saveError_(std::move(saveError)),
      rollbackError_(std::move(rollbackError)) {}

AccountCredentialUpdateError AccountCredentialUpdateError::rollbackFailed(std::exception_ptr saveError,
                                                                          std::exception_ptr rollbackError) {
    auto text = Localization::format(
        "account.credentials.rollback_failed",
        "The account settings were not saved and the previous Keychain credential could not be restored. Re-enter "
        "the account password before connecting again. Save error: %1$@ Keychain error: %2$@",
        {foundation::describeError(saveError), foundation::describeError(rollbackError)});
    return {Case::rollbackFailed, std::move(text), std::move(saveError), std::move(rollbackError)};
}

AccountCredentialUpdateError AccountCredentialUpdateError::passwordRequiredForUsernameChange() {
    return {Case::passwordRequiredForUsernameChange,
            Localization::text("account.credentials.username_change_password_required",
                               "Re-enter the account password before saving the new username."),
            nullptr, nullptr};
}

AccountCredentialUpdateError AccountCredentialUpdateError::smtpPasswordRequired() {
    return {Case::smtpPasswordRequired,
            Localization::text("account.credentials.smtp_password_required",
                               "Enter the outgoing mail password before using separate SMTP credentials."),
            nullptr, nullptr};
}

std::optional<AccountPasswordUsernameUpdate> decideIncomingUpdate(const IncomingCredentialEdit& edit) {
    const auto newUsername = trimmed(edit.newUsername);
    if (newUsername == trimmed(edit.storedUsername) || edit.usesOAuth2) {
        return std::nullopt;
    }
    const auto replacement = entered(edit.enteredPassword);
    const auto password = replacement ? replacement : storedPassword(edit.storedCredentials);
    if (!password) {
        throw AccountCredentialUpdateError::passwordRequiredForUsernameChange();
    }
    return AccountPasswordUsernameUpdate{
        edit.accountID, edit.storedCredentials, {newUsername, *password}, replacement.has_value()};
}

std::optional<SMTPAccountCredentialUpdate> decideSMTPUpdate(const SMTPCredentialEdit& edit) {
    if (!edit.usesSeparateCredentials) {
        if (!edit.hadSeparateCredentials) {
            return std::nullopt;
        }
        return SMTPAccountCredentialUpdate{edit.accountID, edit.storedCredentials, std::nullopt, true, false};
    }
    const auto username = trimmed(edit.newUsername);
    const auto replacement = entered(edit.enteredPassword);
    const auto password = replacement ? replacement : storedPassword(edit.storedCredentials);
    if (username.empty() || !password) {
        throw AccountCredentialUpdateError::smtpPasswordRequired();
    }
    const bool unchanged = edit.hadSeparateCredentials && edit.storedCredentials && !replacement &&
                           username == trimmed(edit.storedUsername.value_or(""));
    if (unchanged) {
        return std::nullopt;
    }
    return SMTPAccountCredentialUpdate{edit.accountID, edit.storedCredentials, EmailCredentials{username, *password},
                                       false, replacement.has_value()};
}

asio::awaitable<AccountCredentialUpdateResult> commitCredentialUpdates(
    KeychainServicing& keychain, foundation::BlockingPool& pool, std::optional<AccountPasswordUsernameUpdate> incoming,
    std::optional<SMTPAccountCredentialUpdate> smtp, std::function<asio::awaitable<void>()> saveRow) {
    std::exception_ptr saveError;
    try {
        if (incoming) {
            co_await pool.run([&] { keychain.saveCredentials(incoming->updatedCredentials, incoming->accountID); });
        }
        if (smtp && smtp->updatedCredentials) {
            co_await pool.run([&] { keychain.saveSMTPCredentials(*smtp->updatedCredentials, smtp->accountID); });
        }
        co_await saveRow();
    } catch (...) {
        saveError = std::current_exception();
    }
    if (saveError) {
        const auto rollbackError = co_await pool.run([&]() -> std::exception_ptr {
            std::exception_ptr first;
            const auto attempt = [&first](const auto& step) {
                try {
                    step();
                } catch (...) {
                    if (!first) {
                        first = std::current_exception();
                    }
                }
            };
            if (smtp && smtp->previousCredentials) {
                attempt([&] { keychain.saveSMTPCredentials(*smtp->previousCredentials, smtp->accountID); });
            } else if (smtp && smtp->updatedCredentials) {
                attempt([&] { keychain.deleteSMTPCredentials(smtp->accountID); });
            }
            if (incoming && incoming->previousCredentials) {
                attempt([&] { keychain.saveCredentials(*incoming->previousCredentials, incoming->accountID); });
            } else if (incoming) {
                attempt([&] { keychain.deleteCredentials(incoming->accountID); });
            }
            return first;
        });
        if (rollbackError) {
            throw AccountCredentialUpdateError::rollbackFailed(saveError, rollbackError);
        }
        std::rethrow_exception(saveError);
    }
    if (smtp && smtp->removeAfterPersistence) {
        co_await pool.run([&] { keychain.deleteSMTPCredentials(smtp->accountID); });
    }
    co_return AccountCredentialUpdateResult{incoming && incoming->usedReplacementPassword,
                                            smtp && smtp->usedReplacementPassword};
}

} // namespace varek::services
