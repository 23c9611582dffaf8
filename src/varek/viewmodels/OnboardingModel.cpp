// The runtime's header comes before any Qt header: Qt's `emit` keyword is a
// macro, and the asynchronous headers call a member of that name.
#include "varek/viewmodels/OnboardingModel.h"

#include "varek/foundation/Localization.h"
#include "varek/foundation/Log.h"
#include "varek/services/runtime/MailRuntimeController.h"
#include "varek/services/runtime/NotificationServicePreferences.h"
#include "varek/store/ObjectContext.h"
#include "varek/store/TransactionalMutation.h"
#include "varek/viewmodels/AppState.h"
#include "varek/viewmodels/ErrorDescription.h"

#include <QtCore/QUrl>

#include <algorithm>

namespace varek::viewmodels {

using foundation::Localization;

namespace {

constexpr std::int64_t lastStepRaw = static_cast<std::int64_t>(OnboardingStep::notificationsAndDefaults);

std::shared_ptr<spdlog::logger> onboardingLog() { return foundation::Log::category("app"); }

// A file that cannot be read counts as holding nothing: the onboarding
// starts over rather than failing to show.
template <typename Read>
auto readOrNone(Read read) -> decltype(read()) {
    try {
        return read();
    } catch (const std::exception& error) {
        onboardingLog()->warn("Could not read the onboarding progress: {}", error.what());
        return std::nullopt;
    }
}

} // namespace

std::optional<OnboardingStep> onboardingStepFromRaw(std::int64_t raw) {
    if (raw < 0 || raw > lastStepRaw) return std::nullopt;
    return static_cast<OnboardingStep>(raw);
}

std::string_view rawValue(OnboardingEncryptionChoice choice) {
    switch (choice) {
    case OnboardingEncryptionChoice::openPGP: return "openPGP";
    case OnboardingEncryptionChoice::smime: return "smime";
    case OnboardingEncryptionChoice::standard: break;
    }
    return "standard";
}

std::optional<OnboardingEncryptionChoice> onboardingEncryptionChoiceFromRaw(std::string_view raw) {
    for (const auto choice :
         {OnboardingEncryptionChoice::standard, OnboardingEncryptionChoice::openPGP, OnboardingEncryptionChoice::smime})
        if (rawValue(choice) == raw) return choice;
    return std::nullopt;
}

std::string_view defaultEncryptionMode(OnboardingEncryptionChoice choice) {
    switch (choice) {
    case OnboardingEncryptionChoice::openPGP: return "pgp";
    case OnboardingEncryptionChoice::smime: return "smime";
    case OnboardingEncryptionChoice::standard: break;
    }
    return "none";
}

std::string title(OnboardingEncryptionChoice choice) {
    switch (choice) {
    case OnboardingEncryptionChoice::openPGP: return "OpenPGP";
    case OnboardingEncryptionChoice::smime: return "S/MIME";
    case OnboardingEncryptionChoice::standard: break;
    }
    return Localization::text("onboarding.encryption.standard", "Standard email");
}

std::string detail(OnboardingEncryptionChoice choice) {
    switch (choice) {
    case OnboardingEncryptionChoice::openPGP:
        return Localization::text("onboarding.encryption.openpgp.detail",
                                  "Use Varek’s built-in OpenPGP engine. The optional connector is needed only for an "
                                  "existing system GPG keyring.");
    case OnboardingEncryptionChoice::smime:
        return Localization::text("onboarding.encryption.smime.detail",
                                  "Use certificates and private identities held in your keyring.");
    case OnboardingEncryptionChoice::standard: break;
    }
    return Localization::text("onboarding.encryption.standard.detail",
                              "Start without message encryption. You can enable it for any account or message later.");
}

// Progress

std::int64_t OnboardingProgress::savedStep(const platform::UserDefaults& defaults) {
    const auto stored = readOrNone([&] { return defaults.integer(currentStepKey); });
    return stored && onboardingStepFromRaw(*stored) ? *stored : 0;
}

void OnboardingProgress::markExistingInstallCompleted(bool hasAccounts, platform::UserDefaults& defaults) {
    if (!hasAccounts) return;
    // Any stored value counts, of whatever type: the record exists.
    const auto recorded = readOrNone([&] { return defaults.object(presentationRecordedKey); });
    const auto completed = readOrNone([&] { return defaults.object(completedVersionKey); });
    if (recorded || completed) return;
    defaults.set(completedVersionKey, currentVersion);
    defaults.set(presentationRecordedKey, true);
    defaults.remove(currentStepKey);
}

void OnboardingProgress::reset(platform::UserDefaults& defaults) {
    defaults.remove(completedVersionKey);
    defaults.remove(encryptionChoiceKey);
    defaults.set(currentStepKey, 0);
    defaults.set(presentationRecordedKey, true);
}

std::int64_t OnboardingProgress::completedVersion(const platform::UserDefaults& defaults) {
    return readOrNone([&] { return defaults.integer(completedVersionKey); }).value_or(0);
}

OnboardingEncryptionChoice OnboardingProgress::storedEncryptionChoice(const platform::UserDefaults& defaults) {
    const auto raw = readOrNone([&] { return defaults.string(encryptionChoiceKey); });
    return onboardingEncryptionChoiceFromRaw(raw.value_or("")).value_or(OnboardingEncryptionChoice::standard);
}

// Model

OnboardingModel::OnboardingModel(Dependencies dependencies, std::function<void()> onComplete)
    : deps_(std::move(dependencies)), onComplete_(std::move(onComplete)),
      step_(*onboardingStepFromRaw(OnboardingProgress::savedStep(*deps_.defaults))) {
    reloadAccounts();
}

OnboardingModel::~OnboardingModel() { *alive_ = false; }

void OnboardingModel::changed() {
    if (onChange) onChange();
}

void OnboardingModel::writeDefault(std::string_view key, nlohmann::json value) {
    try {
        deps_.defaults->set(key, std::move(value));
    } catch (const std::exception& error) {
        // The step still changes on screen; only a restart would forget it.
        onboardingLog()->error("Could not store the onboarding progress: {}", error.what());
    }
}

void OnboardingModel::reloadAccounts() {
    std::vector<model::EmailAccount> accounts;
    if (deps_.context) {
        try {
            const store::FetchRequest request(std::string(model::EmailAccount::entityName), std::nullopt,
                                              {store::SortDescriptor{"displayName", true}});
            for (auto* object : deps_.context->fetch(request))
                accounts.emplace_back(*object);
        } catch (const std::exception& error) {
            onboardingLog()->error("Could not read the accounts: {}", error.what());
            return;
        }
    }
    if (accounts == accounts_) return;
    accounts_ = std::move(accounts);
    changed();
}

OnboardingEncryptionChoice OnboardingModel::encryptionChoice() const {
    return OnboardingProgress::storedEncryptionChoice(*deps_.defaults);
}

void OnboardingModel::setEncryptionChoice(OnboardingEncryptionChoice choice) {
    writeDefault(OnboardingProgress::encryptionChoiceKey, std::string(rawValue(choice)));
    changed();
}

std::vector<OnboardingStep> OnboardingModel::visibleSteps() const {
    const auto choice = encryptionChoice();
    std::vector<OnboardingStep> steps;
    for (std::int64_t raw = 0; raw <= lastStepRaw; ++raw) {
        const auto step = static_cast<OnboardingStep>(raw);
        if (step == OnboardingStep::identityAndBackup && choice == OnboardingEncryptionChoice::standard) continue;
        if (step == OnboardingStep::connector && choice != OnboardingEncryptionChoice::openPGP) continue;
        steps.push_back(step);
    }
    return steps;
}

int OnboardingModel::currentStepIndex() const {
    const auto steps = visibleSteps();
    const auto found = std::find(steps.begin(), steps.end(), step_);
    return found == steps.end() ? 0 : static_cast<int>(found - steps.begin());
}

std::string OnboardingModel::progressText() const {
    return Localization::format("onboarding.progress_format", "Step %1$d of %2$d",
                                {std::to_string(currentStepIndex() + 1), std::to_string(visibleSteps().size())});
}

std::string OnboardingModel::primaryActionTitle() const {
    if (step_ == OnboardingStep::notificationsAndDefaults)
        return Localization::text("onboarding.finish.action", "Start Using Varek");
    return Localization::text("common.continue", "Continue");
}

bool OnboardingModel::canAdvance() const { return !(step_ == OnboardingStep::account && accounts_.empty()); }

std::string OnboardingModel::primaryActionHint() const {
    if (canAdvance()) return {};
    return Localization::text("onboarding.account.continue_disabled_hint", "Add a mail account before continuing.");
}

void OnboardingModel::setStep(OnboardingStep step) {
    step_ = step;
    writeDefault(OnboardingProgress::currentStepKey, static_cast<std::int64_t>(step));
}

void OnboardingModel::clearMessages() {
    errorMessage_.reset();
    statusMessage_.reset();
}

void OnboardingModel::restoreStep() {
    writeDefault(OnboardingProgress::presentationRecordedKey, true);
    const auto steps = visibleSteps();
    if (std::find(steps.begin(), steps.end(), step_) != steps.end()) return;
    const auto next = std::find_if(steps.begin(), steps.end(), [&](OnboardingStep candidate) {
        return static_cast<int>(candidate) > static_cast<int>(step_);
    });
    setStep(next == steps.end() ? OnboardingStep::notificationsAndDefaults : *next);
    changed();
}

void OnboardingModel::goToStep(int index) {
    if (isWorking_) return;
    const auto steps = visibleSteps();
    if (index < 0 || index >= static_cast<int>(steps.size())) return;
    clearMessages();
    setStep(steps[static_cast<std::size_t>(index)]);
    changed();
}

void OnboardingModel::goBack() { goToStep(currentStepIndex() - 1); }

void OnboardingModel::advance() {
    if (isWorking_ || !canAdvance()) return;
    clearMessages();
    if (step_ == OnboardingStep::encryption && !applyEncryptionChoice()) {
        changed();
        return;
    }
    if (currentStepIndex() + 1 >= static_cast<int>(visibleSteps().size())) {
        complete();
        return;
    }
    goToStep(currentStepIndex() + 1);
}

void OnboardingModel::complete() {
    if (isWorking_) return;
    writeDefault(OnboardingProgress::completedVersionKey, OnboardingProgress::currentVersion);
    writeDefault(OnboardingProgress::presentationRecordedKey, true);
    try {
        deps_.defaults->remove(OnboardingProgress::currentStepKey);
    } catch (const std::exception& error) {
        onboardingLog()->error("Could not store the onboarding progress: {}", error.what());
    }
    if (onComplete_) onComplete_();
}

bool OnboardingModel::applyEncryptionChoice() {
    reloadAccounts();
    if (accounts_.empty() || !deps_.context) return true;
    const std::string mode(defaultEncryptionMode(encryptionChoice()));
    try {
        store::saveTransactionally(*deps_.context, [&] {
            for (auto& account : accounts_)
                if (account.isLive()) account.setDefaultEncryptionModeRaw(mode);
        });
        return true;
    } catch (...) {
        errorMessage_ = errorDescription(std::current_exception());
        return false;
    }
}

std::optional<std::string> OnboardingModel::announcementText() const {
    if (errorMessage_)
        return Localization::format("onboarding.accessibility.error_format", "Setup failed. %@", {*errorMessage_});
    return statusMessage_;
}

// Pages

OnboardingPageText OnboardingModel::pageText(OnboardingStep step) const {
    const auto text = [](const char* key, const char* english) { return Localization::text(key, english); };
    switch (step) {
    case OnboardingStep::account:
        return {"at", text("onboarding.account.title", "Connect a mail account"),
                text("onboarding.account.detail", "Varek discovers standard IMAP and SMTP settings, then lets you "
                                                  "review them before the first connection.")};
    case OnboardingStep::privacy:
        return {"hand.raised.fill", text("onboarding.privacy.title", "Private by design"),
                text("onboarding.privacy.detail",
                     "Mail is stored in Varek’s private folders on this computer. Credentials stay in your keyring. "
                     "Varek has no advertising or analytics SDKs.")};
    case OnboardingStep::encryption:
        return {"lock.shield", text("onboarding.encryption.title", "Choose your starting protection"),
                text("onboarding.encryption.detail", "This sets the default for the accounts you added. You can "
                                                     "change it for an account or an individual message later.")};
    case OnboardingStep::identityAndBackup:
        switch (encryptionChoice()) {
        case OnboardingEncryptionChoice::openPGP:
            return {"key.viewfinder",
                    text("onboarding.identity.openpgp.title", "Verify and back up your OpenPGP identity"),
                    text("onboarding.identity.openpgp.detail",
                         "Generate or import a key, verify its fingerprint, and keep a tested revocation and "
                         "recovery copy outside this computer.")};
        case OnboardingEncryptionChoice::smime:
            return {"key.viewfinder", text("onboarding.identity.smime.title", "Review your S/MIME identity"),
                    text("onboarding.identity.smime.detail",
                         "Import a certificate with its private key into your keyring, then confirm its address "
                         "and expiration.")};
        case OnboardingEncryptionChoice::standard: break;
        }
        return {"key.viewfinder", text("onboarding.identity.later.title", "Encryption remains available"),
                text("onboarding.identity.later.detail", "You can generate an OpenPGP key or import an S/MIME "
                                                         "identity from Key Manager whenever you are ready.")};
    case OnboardingStep::keychainRecovery:
        return {"icloud.and.arrow.up", text("onboarding.keychain.title", "Optional keyring recovery"),
                text("onboarding.keychain.detail",
                     "Opt in to keep account setup, eligible credentials, and OpenPGP keys generated by Varek in "
                     "Varek’s synchronised Secret Service collection, so that your other computers can recover "
                     "them where your keyring synchronises. Mail content, S/MIME private keys, and imported keys "
                     "never sync.")};
    case OnboardingStep::connector:
        return {"externaldrive.connected.to.line.below", text("onboarding.connector.title", "System GPG is optional"),
                text("onboarding.connector.detail",
                     "Built-in OpenPGP works without extra software. The optional connector is not available for "
                     "download yet. If you already have it installed, open it from Key Manager to use your local "
                     "GnuPG keys.")};
    case OnboardingStep::notificationsAndDefaults:
        return {"bell.badge", text("onboarding.finish.title", "Finish your desktop setup"),
                text("onboarding.finish.detail", "Notifications and the default mail application are desktop "
                                                 "choices. Varek never changes either without you.")};
    }
    return {};
}

bool OnboardingModel::canOpenKeyManager() const {
    return deps_.actions.keyManagerAvailable && encryptionChoice() != OnboardingEncryptionChoice::standard;
}

bool OnboardingModel::canOpenSupportPage() const {
    if (!deps_.systemActionsEnabled || !deps_.actions.openURL) return false;
    const auto url = QUrl(QString::fromStdString(deps_.actions.supportPageURL), QUrl::StrictMode);
    return url.isValid() && (url.scheme() == "https" || url.scheme() == "http") && !url.host().isEmpty();
}

std::optional<std::string> OnboardingModel::unavailableNote(OnboardingStep step) const {
    if (step == OnboardingStep::identityAndBackup && !deps_.actions.keyManagerAvailable)
        return Localization::text("onboarding.identity.unavailable",
                                  "Key Manager is not available in this version yet.");
    if (step == OnboardingStep::connector)
        return Localization::text("onboarding.connector.unavailable",
                                  "The GnuPG connector is not available in this version yet.");
    return std::nullopt;
}

// Page actions

void OnboardingModel::openAccountSetup() {
    if (!deps_.actions.openAccountSetup) return;
    deps_.actions.openAccountSetup([this, alive = std::weak_ptr<bool>(alive_)](QUuid) {
        if (alive.expired()) return;
        reloadAccounts();
        refreshRuntimeAfterAccountSaved();
    });
}

void OnboardingModel::refreshRuntimeAfterAccountSaved() {
    if (!deps_.appState) return;
    auto runtime = deps_.appState->mailRuntime();
    if (!runtime) return;
    foundation::spawnTask(deps_.mainExecutor,
                          [](std::shared_ptr<services::MailRuntimeController> runtime) -> asio::awaitable<void> {
                              co_await runtime->refreshAccounts(true);
                          }(std::move(runtime)));
}

void OnboardingModel::runWorking(std::function<asio::awaitable<std::optional<std::string>>()> work) {
    if (isWorking_ || !deps_.systemActionsEnabled || !work) return;
    isWorking_ = true;
    statusMessage_.reset();
    errorMessage_.reset();
    changed();
    foundation::spawnTask(
        deps_.mainExecutor,
        [](OnboardingModel* self, std::weak_ptr<bool> alive,
           std::function<asio::awaitable<std::optional<std::string>>()> work) -> asio::awaitable<void> {
            std::optional<std::string> status;
            std::exception_ptr failure;
            try {
                status = co_await work();
            } catch (...) {
                failure = std::current_exception();
            }
            if (alive.expired()) co_return;
            if (failure) {
                self->errorMessage_ = errorDescription(failure);
            } else {
                self->statusMessage_ = std::move(status);
            }
            self->isWorking_ = false;
            self->changed();
        }(this, alive_, std::move(work)));
}

void OnboardingModel::enableKeychainRecovery() {
    if (!deps_.actions.enableKeychainRecovery) return;
    reloadAccounts();
    runWorking([enable = deps_.actions.enableKeychainRecovery,
                accounts = accounts_]() -> asio::awaitable<std::optional<std::string>> {
        return [](auto enable, auto accounts) -> asio::awaitable<std::optional<std::string>> {
            co_await enable(std::move(accounts));
            co_return Localization::text("onboarding.keychain.enabled", "Keyring recovery is enabled.");
        }(enable, accounts);
    });
}

void OnboardingModel::requestNotificationPermission() {
    if (!deps_.actions.requestNotificationPermission) return;
    runWorking([this, request = deps_.actions.requestNotificationPermission,
                alive = std::weak_ptr<bool>(alive_)]() -> asio::awaitable<std::optional<std::string>> {
        return [](OnboardingModel* self, auto request,
                  std::weak_ptr<bool> alive) -> asio::awaitable<std::optional<std::string>> {
            const bool granted = co_await request();
            if (alive.expired()) co_return std::nullopt;
            // The master switch follows the answer; a failed question above
            // leaves it as it was.
            self->deps_.defaults->set(services::NotificationPreferenceKeys::showNotifications, granted);
            co_return granted ? Localization::text("onboarding.notifications.enabled", "Notifications are enabled.")
                              : Localization::text("onboarding.notifications.not_enabled",
                                                   "Notifications remain off. You can change this later in Settings.");
        }(this, request, alive);
    });
}

void OnboardingModel::registerDefaultMailApplication() {
    if (!deps_.actions.registerDefaultMailApplication) return;
    runWorking(
        [request = deps_.actions.registerDefaultMailApplication]() -> asio::awaitable<std::optional<std::string>> {
            return [](auto request) -> asio::awaitable<std::optional<std::string>> {
                co_await request();
                co_return Localization::text("onboarding.default_mail.registered",
                                             "Varek now opens mail links on this desktop.");
            }(request);
        });
}

void OnboardingModel::openKeyManager() {
    if (!canOpenKeyManager() || !deps_.actions.openWindow) return;
    // The key manager opens on the tab of the chosen protection.
    writeDefault(keyManagerSelectedTabKey,
                 encryptionChoice() == OnboardingEncryptionChoice::smime ? "S/MIME Certificates" : "PGP Keys");
    deps_.actions.openWindow("keymanager");
}

void OnboardingModel::openSupportPage() {
    if (canOpenSupportPage()) deps_.actions.openURL(deps_.actions.supportPageURL);
}

} // namespace varek::viewmodels
