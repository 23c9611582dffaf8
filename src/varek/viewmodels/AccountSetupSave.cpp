// The wizard's save. The keychain items are written first, on the blocking
// pool, and only then is the store changed, in one transaction on the main
// context; a failure anywhere removes every item the new account's id may
// have left and rolls the store back, so neither half stays without the
// other.
#include "varek/foundation/EmailAddress.h"
#include "varek/foundation/Localization.h"
#include "varek/foundation/UnicodeText.h"
#include "varek/foundation/VarekError.h"
#include "varek/services/accounts/KeychainService.h"
#include "varek/services/accounts/SynchronizedAccountDescriptor.h"
#include "varek/store/ObjectContext.h"
#include "varek/viewmodels/AccountSetupModel.h"
#include "varek/viewmodels/ErrorDescription.h"

namespace varek::viewmodels {

using foundation::Localization;
using foundation::VarekError;

// The normalised account and the secrets as typed, taken when the save
// starts; the state is not read again until the save reports.
struct AccountSetupModel::SavePlan {
    model::EmailAccountSnapshot account;
    bool oauth2 = false;
    services::EmailCredentials incoming;
    std::optional<services::OAuth2Credentials> oauthCredentials;
    std::optional<services::EmailCredentials> smtp;
    model::Timestamp updatedAt{};
};

namespace {

// Blocking: the items of the new account, then its synchronised
// descriptor when synchronisation is on. The first failure ends it.
void writeKeychainItems(services::KeychainService& keychain, const AccountSetupModel::SavePlan& plan);

// Blocking: every item an aborted save may have written. Each removal runs
// whatever the others did; removing what was never written is harmless.
void removeKeychainItems(services::KeychainService& keychain, const store::Uuid& accountID) {
    const auto attempt = [](auto&& removal) {
        try {
            removal();
        } catch (...) {}
    };
    attempt([&] { keychain.deleteCredentials(accountID); });
    attempt([&] { keychain.deleteSMTPCredentials(accountID); });
    attempt([&] { keychain.deleteOAuth2Credentials(accountID); });
    attempt([&] { keychain.removeAccountDescriptor(accountID); });
}

} // namespace

void AccountSetupModel::addAccount() {
    using foundation::trimmingWhitespaceAndNewlines;
    if (isSaving_ || isValidating_) return;
    if (validationState_.kind != ValidationState::Kind::success ||
        !verificationTracker_.matches(makeVerificationSnapshot())) {
        setValidationState(ValidationState::idle());
        return;
    }
    const auto imapPort = parsePortNumber(imapPort_);
    const auto smtpPort = parsePortNumber(smtpPort_);
    if (!imapPort || !smtpPort) {
        setValidationState(ValidationState::failure(Localization::text(
            "account_setup.validation.port_range", "Mail server ports must be between 1 and 65535.")));
        return;
    }

    auto plan = std::make_shared<SavePlan>();
    auto& account = plan->account;
    account.id = store::Uuid::random();
    account.displayName = trimmingWhitespaceAndNewlines(displayName_);
    account.emailAddress = foundation::asciiLowercased(trimmingWhitespaceAndNewlines(emailAddress_));
    account.username = trimmingWhitespaceAndNewlines(username_);
    account.imapHost = trimmingWhitespaceAndNewlines(imapHost_);
    account.imapPort = *imapPort;
    account.smtpHost = trimmingWhitespaceAndNewlines(smtpHost_);
    account.smtpPort = *smtpPort;
    account.imapUseImplicitTLS = imapUseImplicitTLS_;
    account.smtpUseImplicitTLS = smtpUseImplicitTLS_;
    account.smtpUsesIncomingCredentials = smtpUsesIncomingCredentials_;
    if (!smtpUsesIncomingCredentials_) {
        account.smtpUsername = trimmingWhitespaceAndNewlines(smtpUsername_);
        plan->smtp = services::EmailCredentials{*account.smtpUsername, smtpPassword_};
    }
    plan->oauth2 = authenticationMethod_ == AccountSetupAuthenticationMethod::oauth2;
    // The keychain keeps the user name as typed: it is what signed in.
    plan->incoming = {username_, password_};
    plan->oauthCredentials = oauthCredentials();
    plan->updatedAt = deps_.now();

    isSaving_ = true;
    notify();
    foundation::spawnTask(deps_.mainExecutor, saveRun(this, alive_, std::move(plan)));
}

asio::awaitable<void> AccountSetupModel::saveRun(AccountSetupModel* self, std::shared_ptr<bool> alive,
                                                 std::shared_ptr<const SavePlan> plan) {
    auto* pool = self->deps_.blockingPool;
    const auto keychain = self->deps_.keychain;
    const auto context = self->deps_.context;
    const auto saveContext = self->deps_.saveContext;
    const auto accountID = plan->account.id;

    // Named before the co_await: g++ 12 frees a temporary of a co_await
    // full-expression too early.
    auto writeItems = [keychain, plan] { writeKeychainItems(*keychain, *plan); };
    auto removeItems = [keychain, accountID] { removeKeychainItems(*keychain, accountID); };
    std::exception_ptr failure;
    try {
        co_await pool->run(std::move(writeItems));
    } catch (...) {
        failure = std::current_exception();
    }
    // A wizard closed while its items were written saves nothing: no one
    // would learn of the account.
    if (!failure && *alive) {
        try {
            store::saveTransactionally(
                *context,
                [&] {
                    services::SynchronizedAccountDescriptor row;
                    row.accountID = plan->account.id;
                    row.displayName = plan->account.displayName;
                    row.emailAddress = plan->account.emailAddress;
                    row.username = plan->account.username;
                    row.imapHost = plan->account.imapHost;
                    row.imapPort = plan->account.imapPort;
                    row.imapUseImplicitTLS = plan->account.imapUseImplicitTLS;
                    row.smtpHost = plan->account.smtpHost;
                    row.smtpPort = plan->account.smtpPort;
                    row.smtpUseImplicitTLS = plan->account.smtpUseImplicitTLS;
                    row.smtpUsername = plan->account.smtpUsername;
                    row.smtpUsesIncomingCredentials = plan->account.smtpUsesIncomingCredentials;
                    auto inserted = services::SynchronizedAccountDescriptor::insertAccount(row, *context);
                    inserted.setIsEnabled(true);
                },
                saveContext);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    const bool saved = !failure && *alive;
    if (!saved) co_await pool->run(std::move(removeItems));
    if (!*alive) co_return;
    self->finishSave(saved ? std::optional(accountID) : std::nullopt, failure);
}

void AccountSetupModel::finishSave(std::optional<store::Uuid> savedAccountID, std::exception_ptr failure) {
    isSaving_ = false;
    if (failure || !savedAccountID) {
        validationState_ = ValidationState::failure(Localization::format(
            "account_setup.error.save_format", "Could not save the account: %@", {errorDescription(failure)}));
        notify();
        return;
    }
    notify();
    if (onAccountSaved_) onAccountSaved_(*savedAccountID);
    emit dismissRequested();
}

namespace {

void writeKeychainItems(services::KeychainService& keychain, const AccountSetupModel::SavePlan& plan) {
    const auto& id = plan.account.id;
    if (plan.oauth2) {
        if (!plan.oauthCredentials) {
            throw VarekError(VarekError::Domain::authentication, VarekError::Code::missingCredentials,
                             "OAuth2 authorization is missing");
        }
        const auto json = plan.oauthCredentials->encode();
        keychain.saveOAuth2Credentials(services::SecretBytes(json.begin(), json.end()), id);
        try {
            keychain.deleteCredentials(id);
        } catch (...) {}
    } else {
        keychain.saveCredentials(plan.incoming, id);
        try {
            keychain.deleteOAuth2Credentials(id);
        } catch (...) {}
    }
    if (plan.smtp) keychain.saveSMTPCredentials(*plan.smtp, id);
    if (keychain.isICloudKeychainSyncEnabled()) {
        const auto kind = plan.oauth2 ? services::SynchronizedAccountAuthenticationKind::oauth2
                                      : services::SynchronizedAccountAuthenticationKind::password;
        keychain.synchronizeAccountDescriptor(
            services::SynchronizedAccountDescriptor(plan.account, kind, plan.updatedAt));
    }
}

} // namespace

} // namespace varek::viewmodels
