#pragma once
// The first-run onboarding: at most seven steps (account, privacy, default
// protection, identity, keychain recovery, connector, desktop setup), the
// progress kept in the user defaults so that a restart comes back to the same
// step, and the actions its pages offer. The sheet ends only through
// `complete` (the last step's button or "Skip for Now"), which calls the
// presenter's `onComplete`. Main thread only.

#include "varek/foundation/Task.h"
#include "varek/model/entities/EmailAccount.h"
#include "varek/platform/UserDefaults.h"

#include <QtCore/QUuid>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varek::store {
class ObjectContext;
}

namespace varek::viewmodels {

class AppState;

// In page order; the raw values are what "onboarding.currentStep" stores.
enum class OnboardingStep {
    account = 0,
    privacy = 1,
    encryption = 2,
    identityAndBackup = 3,
    keychainRecovery = 4,
    connector = 5,
    notificationsAndDefaults = 6,
};

std::optional<OnboardingStep> onboardingStepFromRaw(std::int64_t raw);

// In the order of the picker's segments.
enum class OnboardingEncryptionChoice { standard, openPGP, smime };

std::string_view rawValue(OnboardingEncryptionChoice choice);
// None for any text but the three exact raw values.
std::optional<OnboardingEncryptionChoice> onboardingEncryptionChoiceFromRaw(std::string_view raw);
// What each account's `defaultEncryptionModeRaw` becomes: "none", "pgp", "smime".
std::string_view defaultEncryptionMode(OnboardingEncryptionChoice choice);
std::string title(OnboardingEncryptionChoice choice);
std::string detail(OnboardingEncryptionChoice choice);

// The progress record in the user defaults. A defaults file that cannot be
// read reads as no progress; writes pass the writer's error on.
struct OnboardingProgress {
    static constexpr std::string_view currentStepKey = "onboarding.currentStep";
    static constexpr std::string_view completedVersionKey = "onboarding.completedVersion";
    static constexpr std::string_view presentationRecordedKey = "onboarding.presentationRecorded";
    static constexpr std::string_view encryptionChoiceKey = "onboarding.encryptionChoice";
    static constexpr std::int64_t currentVersion = 1;

    // The stored step's raw value; 0 when none is stored or it is not a step.
    static std::int64_t savedStep(const platform::UserDefaults& defaults);
    // An installation that has accounts but no onboarding record counts as
    // having completed the current version.
    static void markExistingInstallCompleted(bool hasAccounts, platform::UserDefaults& defaults);
    // Starts over at the first step with the standard choice.
    static void reset(platform::UserDefaults& defaults);
    // The completed version, 0 when none is stored.
    static std::int64_t completedVersion(const platform::UserDefaults& defaults);
    static OnboardingEncryptionChoice storedEncryptionChoice(const platform::UserDefaults& defaults);
};

// What a page shows above its own controls.
struct OnboardingPageText {
    std::string symbol;
    std::string title;
    std::string detail;
};

// The work the pages hand to the rest of the application. Each may be left
// empty; its button then does nothing.
struct OnboardingActions {
    // Opens the add-account wizard; the wizard calls the callback with the
    // new account's id once the account is stored.
    std::function<void(std::function<void(QUuid)>)> openAccountSetup;
    // Publishes these accounts' descriptors to the synchronised collection
    // and turns synchronisation on; throws what failed.
    std::function<asio::awaitable<void>(std::vector<model::EmailAccount>)> enableKeychainRecovery;
    // Whether the desktop shows our notifications: yes when a notification
    // server answers. Throws when the question itself failed.
    std::function<asio::awaitable<bool>()> requestNotificationPermission;
    // Makes the application the desktop's handler of mail links; throws
    // what failed.
    std::function<asio::awaitable<void>()> registerDefaultMailApplication;
    // Opens an address in the user's browser.
    std::function<void(const std::string&)> openURL;
    // Opens one of the application's windows by identifier.
    std::function<void(const std::string&)> openWindow;
    // The product's support page; empty while there is none.
    std::string supportPageURL;
    // Whether the key manager window has its content yet.
    bool keyManagerAvailable = false;
};

class OnboardingModel {
public:
    static constexpr std::string_view keyManagerSelectedTabKey = "keyManagerSelectedTab";

    struct Dependencies {
        AppState* appState = nullptr;
        std::shared_ptr<store::ObjectContext> context;
        std::shared_ptr<platform::UserDefaults> defaults;
        asio::any_io_executor mainExecutor;
        // False in previews, UI-test runs and unit-test hosts: the actions
        // that change the desktop or leave the application stay off.
        bool systemActionsEnabled = false;
        OnboardingActions actions;
    };

    OnboardingModel(Dependencies dependencies, std::function<void()> onComplete);
    ~OnboardingModel();
    OnboardingModel(const OnboardingModel&) = delete;
    OnboardingModel& operator=(const OnboardingModel&) = delete;

    // Called after every change of what the sheet shows.
    std::function<void()> onChange;

    // Navigation
    OnboardingStep step() const { return step_; }
    std::vector<OnboardingStep> visibleSteps() const;
    // The step's position among the visible ones; 0 when it is not there.
    int currentStepIndex() const;
    std::string progressText() const;
    bool showsBack() const { return currentStepIndex() >= 1; }
    std::string primaryActionTitle() const;
    bool canAdvance() const;
    std::string primaryActionHint() const;

    // Each time the sheet is shown: records the presentation and moves a
    // saved step that the choice hides on to the next visible one.
    void restoreStep();
    void goToStep(int index);
    void goBack();
    void advance();
    void complete();

    // State
    OnboardingEncryptionChoice encryptionChoice() const;
    void setEncryptionChoice(OnboardingEncryptionChoice choice);
    const std::vector<model::EmailAccount>& accounts() const { return accounts_; }
    // Fetches the accounts again (all of them, by display name).
    void reloadAccounts();
    bool isWorking() const { return isWorking_; }
    const std::optional<std::string>& statusMessage() const { return statusMessage_; }
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    // What assistive technologies are told: the failure, else the status.
    std::optional<std::string> announcementText() const;
    bool systemActionsEnabled() const { return deps_.systemActionsEnabled; }

    // Pages
    OnboardingPageText pageText(OnboardingStep step) const;
    bool canOpenKeyManager() const;
    bool canOpenSupportPage() const;
    // Why a page's feature cannot be used in this version, if it cannot.
    std::optional<std::string> unavailableNote(OnboardingStep step) const;

    // Page actions
    void openAccountSetup();
    void enableKeychainRecovery();
    void requestNotificationPermission();
    void registerDefaultMailApplication();
    void openKeyManager();
    void openSupportPage();

private:
    void setStep(OnboardingStep step);
    void clearMessages();
    void changed();
    // Writes the encryption choice into every account in one transaction;
    // false (with the error shown) when that failed.
    bool applyEncryptionChoice();
    void refreshRuntimeAfterAccountSaved();
    // Runs one of the asynchronous page actions under isWorking.
    void runWorking(std::function<asio::awaitable<std::optional<std::string>>()> work);
    void writeDefault(std::string_view key, nlohmann::json value);

    Dependencies deps_;
    std::function<void()> onComplete_;
    OnboardingStep step_ = OnboardingStep::account;
    std::vector<model::EmailAccount> accounts_;
    bool isWorking_ = false;
    std::optional<std::string> statusMessage_;
    std::optional<std::string> errorMessage_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace varek::viewmodels
