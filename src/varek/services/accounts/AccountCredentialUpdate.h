#pragma once
// Changing an account's sign-in touches the account row and the keychain,
// which cannot be updated together. The records here say, before anything
// is written, what the keychain held and what it will hold, so that a failed
// save of the row puts the keychain back.

#include "varek/foundation/Async.h"
#include "varek/foundation/BlockingPool.h"
#include "varek/services/accounts/EmailCredentials.h"
#include "varek/store/Value.h"

#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace varek::services {

class KeychainServicing;

struct AccountPasswordUsernameUpdate {
    store::Uuid accountID;
    std::optional<EmailCredentials> previousCredentials;
    EmailCredentials updatedCredentials;
    bool usedReplacementPassword = false;

    bool operator==(const AccountPasswordUsernameUpdate&) const = default;
};

struct SMTPAccountCredentialUpdate {
    store::Uuid accountID;
    std::optional<EmailCredentials> previousCredentials;
    // None when the item is to be removed.
    std::optional<EmailCredentials> updatedCredentials;
    bool removeAfterPersistence = false;
    bool usedReplacementPassword = false;

    bool operator==(const SMTPAccountCredentialUpdate&) const = default;
};

class AccountCredentialUpdateError : public std::runtime_error {
public:
    enum class Case { rollbackFailed, passwordRequiredForUsernameChange, smtpPasswordRequired };

    static AccountCredentialUpdateError rollbackFailed(std::exception_ptr saveError, std::exception_ptr rollbackError);
    static AccountCredentialUpdateError passwordRequiredForUsernameChange();
    static AccountCredentialUpdateError smtpPasswordRequired();

    Case kind() const { return case_; }
    const std::exception_ptr& saveError() const { return saveError_; }
    const std::exception_ptr& rollbackError() const { return rollbackError_; }

private:
    AccountCredentialUpdateError(Case kind, std::string description, std::exception_ptr saveError,
                                 std::exception_ptr rollbackError);

    Case case_;
    std::exception_ptr saveError_;
    std::exception_ptr rollbackError_;
};

// What the account settings hold when the user saves. An entered password
// counts only when it is not empty.
struct IncomingCredentialEdit {
    store::Uuid accountID;
    std::string storedUsername;
    std::string newUsername;
    std::optional<std::string> enteredPassword;
    // What the keychain holds for the incoming credentials now.
    std::optional<EmailCredentials> storedCredentials;
    // OAuth2 is on and an OAuth2 item is stored: the user name is not a
    // password login's.
    bool usesOAuth2 = false;
};

struct SMTPCredentialEdit {
    store::Uuid accountID;
    bool hadSeparateCredentials = false;
    bool usesSeparateCredentials = false;
    std::optional<std::string> storedUsername;
    std::string newUsername;
    std::optional<std::string> enteredPassword;
    std::optional<EmailCredentials> storedCredentials;
};

// None when the user name did not change (compared trimmed) or the account
// is on OAuth2. Throws passwordRequiredForUsernameChange when there is
// neither an entered nor a stored password.
std::optional<AccountPasswordUsernameUpdate> decideIncomingUpdate(const IncomingCredentialEdit& edit);
// Throws smtpPasswordRequired for separate credentials with a blank user
// name or no password at all.
std::optional<SMTPAccountCredentialUpdate> decideSMTPUpdate(const SMTPCredentialEdit& edit);

struct AccountCredentialUpdateResult {
    bool usedReplacementPassword = false;
    bool usedReplacementSMTPPassword = false;
};

// Writes the updates, then saves the row with `saveRow`; after a successful
// save removes the SMTP item when asked. When a write or the save fails the
// keychain is put back (SMTP first, then incoming) and the failure passed
// on, or rollbackFailed when putting back failed too. Keychain calls run on
// `pool`.
asio::awaitable<AccountCredentialUpdateResult> commitCredentialUpdates(
    KeychainServicing& keychain, foundation::BlockingPool& pool, std::optional<AccountPasswordUsernameUpdate> incoming,
    std::optional<SMTPAccountCredentialUpdate> smtp, std::function<asio::awaitable<void>()> saveRow);

} // namespace varek::services
