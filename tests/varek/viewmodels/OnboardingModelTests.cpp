#include "varek/viewmodels/OnboardingModel.h"

#include "varek/platform/DefaultMailApplication.h"
#include "varek/platform/UserDefaults.h"
#include "varek/viewmodels/AppState.h"
#include "varek/viewmodels/MainWindowModel.h"
#include "varek/viewmodels/OnboardingLiveActions.h"

#include "ViewModelStoreFixture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

using namespace varek;
using namespace varek::viewmodels;
using Step = OnboardingStep;
using Choice = OnboardingEncryptionChoice;

namespace {

class OnboardingTest : public fixtures::ViewModelStoreFixture {
protected:
    void SetUp() override {
        ViewModelStoreFixture::SetUp();
        defaults = std::make_shared<platform::UserDefaults>(folder / "defaults.json");
    }

    std::unique_ptr<OnboardingModel> makeModel(OnboardingActions actions = {}, bool systemActions = true) {
        auto model =
            std::make_unique<OnboardingModel>(OnboardingModel::Dependencies{&state, context_, defaults, mainExecutor(),
                                                                            systemActions, std::move(actions)},
                                              [this] { ++completions; });
        model->restoreStep();
        return model;
    }

    testkit::TempDir folder{"varek-onboarding-"};
    std::shared_ptr<platform::UserDefaults> defaults;
    AppState state;
    int completions = 0;
};

TEST_F(OnboardingTest, TheEncryptionChoiceDecidesWhichStepsShow) {
    struct Case {
        std::optional<std::string> stored;
        std::vector<Step> steps;
    };
    const std::vector<Step> five{Step::account, Step::privacy, Step::encryption, Step::keychainRecovery,
                                 Step::notificationsAndDefaults};
    auto six = five;
    six.insert(six.begin() + 3, Step::identityAndBackup);
    auto seven = six;
    seven.insert(seven.begin() + 5, Step::connector);
    for (const auto& c : std::vector<Case>{{std::nullopt, five},
                                           {"standard", five},
                                           {"smime", six},
                                           {"openPGP", seven},
                                           // Not a raw value: counts as standard.
                                           {"pgp", five},
                                           {"OpenPGP", five}}) {
        if (c.stored)
            defaults->set(OnboardingProgress::encryptionChoiceKey, *c.stored);
        else
            defaults->remove(OnboardingProgress::encryptionChoiceKey);
        auto model = makeModel();
        EXPECT_EQ(model->visibleSteps(), c.steps) << c.stored.value_or("none");
    }
}

TEST_F(OnboardingTest, SavedStepOutOfRangeReadsAsTheFirst) {
    struct Case {
        nlohmann::json stored;
        std::int64_t expected;
    };
    for (const auto& c : std::vector<Case>{{nullptr, 0}, {7, 0}, {-1, 0}, {6, 6}, {3, 3}, {"4", 0}, {2.5, 0}}) {
        if (c.stored.is_null())
            defaults->remove(OnboardingProgress::currentStepKey);
        else
            defaults->set(OnboardingProgress::currentStepKey, c.stored);
        EXPECT_EQ(OnboardingProgress::savedStep(*defaults), c.expected) << c.stored.dump();
    }
    // A defaults file that cannot be read starts over rather than failing.
    std::ofstream(defaults->file()) << "not json";
    EXPECT_EQ(OnboardingProgress::savedStep(*defaults), 0);
}

TEST_F(OnboardingTest, ProgressSurvivesARestartAndAHiddenStepMovesOn) {
    auto account = makeAccount();
    context().save();
    {
        auto first = makeModel();
        EXPECT_EQ(defaults->boolean(OnboardingProgress::presentationRecordedKey), true);
        first->advance();
        first->advance();
        ASSERT_EQ(first->step(), Step::encryption);
        first->setEncryptionChoice(Choice::smime);
        EXPECT_EQ(first->progressText(), "Step 3 of 6") << "the count follows the choice before Continue";
        first->advance();
        EXPECT_EQ(first->step(), Step::identityAndBackup);
        EXPECT_EQ(account.defaultEncryptionModeRaw(), "smime");
    }
    // Quit and start again over the same file.
    auto reopened = std::make_shared<platform::UserDefaults>(defaults->file());
    defaults = reopened;
    auto second = makeModel();
    EXPECT_EQ(second->step(), Step::identityAndBackup);
    EXPECT_EQ(second->pageText(Step::identityAndBackup).title, "Review your S/MIME identity");

    // A stored step the choice now hides moves on to the next visible one.
    struct Case {
        Step stored;
        Choice choice;
        Step shown;
    };
    for (const auto& c : std::vector<Case>{{Step::identityAndBackup, Choice::standard, Step::keychainRecovery},
                                           {Step::connector, Choice::smime, Step::notificationsAndDefaults},
                                           {Step::connector, Choice::openPGP, Step::connector}}) {
        defaults->set(OnboardingProgress::currentStepKey, static_cast<int>(c.stored));
        defaults->set(OnboardingProgress::encryptionChoiceKey, std::string(rawValue(c.choice)));
        auto model = makeModel();
        EXPECT_EQ(model->step(), c.shown);
        EXPECT_EQ(defaults->integer(OnboardingProgress::currentStepKey), static_cast<int>(c.shown));
    }
}

TEST_F(OnboardingTest, NavigationGuardsSkipAndCompletion) {
    auto model = makeModel();
    // No account: Continue is off and says why; Back is absent; Skip works.
    EXPECT_FALSE(model->canAdvance());
    EXPECT_EQ(model->primaryActionHint(), "Add a mail account before continuing.");
    EXPECT_FALSE(model->showsBack());
    model->advance();
    EXPECT_EQ(model->step(), Step::account);

    // The wizard stores an account: the page lists it without leaving.
    std::function<void(QUuid)> saved;
    OnboardingActions actions;
    actions.openAccountSetup = [&](std::function<void(QUuid)> done) { saved = std::move(done); };
    model = makeModel(std::move(actions));
    model->openAccountSetup();
    ASSERT_TRUE(saved);
    auto b = account("Bravo");
    auto a = account("Alpha");
    context().save();
    saved(QUuid::createUuid());
    ASSERT_EQ(model->accounts().size(), 2U);
    EXPECT_EQ(model->accounts()[0].displayName(), "Alpha") << "by display name";
    EXPECT_TRUE(model->canAdvance());

    // Continue on the encryption step with the standard choice writes "none".
    model->advance();
    model->advance();
    model->goToStep(9); // out of range: nothing
    EXPECT_EQ(model->step(), Step::encryption);
    model->advance();
    EXPECT_EQ(a.defaultEncryptionModeRaw(), "none");
    EXPECT_EQ(b.defaultEncryptionModeRaw(), "none");
    EXPECT_TRUE(model->showsBack());
    model->goBack();
    EXPECT_EQ(model->step(), Step::encryption);

    // Skip after picking OpenPGP: the accounts keep their modes, the choice stays.
    model->setEncryptionChoice(Choice::openPGP);
    model->complete();
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(a.defaultEncryptionModeRaw(), "none");
    EXPECT_EQ(defaults->string(OnboardingProgress::encryptionChoiceKey), "openPGP");
    EXPECT_EQ(defaults->integer(OnboardingProgress::completedVersionKey), 1);
    EXPECT_FALSE(defaults->object(OnboardingProgress::currentStepKey));

    // The last step's button reads differently and completes.
    defaults->set(OnboardingProgress::currentStepKey, 6);
    model = makeModel();
    EXPECT_EQ(model->primaryActionTitle(), "Start Using Varek");
    model->advance();
    EXPECT_EQ(completions, 2);
}

TEST_F(OnboardingTest, AFailedSaveOfTheChoiceKeepsTheStepAndTheAccounts) {
    auto account = makeAccount();
    account.setDefaultEncryptionModeRaw("none");
    context().save();
    defaults->set(OnboardingProgress::currentStepKey, 2);
    defaults->set(OnboardingProgress::encryptionChoiceKey, "openPGP");
    auto model = makeModel();
    // An account without its required address and hosts: the save fails.
    model::EmailAccount::insert(context());
    model->advance();
    EXPECT_EQ(model->step(), Step::encryption);
    ASSERT_TRUE(model->errorMessage());
    EXPECT_EQ(model->announcementText(), "Setup failed. " + *model->errorMessage());
    EXPECT_EQ(account.defaultEncryptionModeRaw(), "none") << "the transaction undid the change";
}

TEST_F(OnboardingTest, AsynchronousActionsRunOnceShowTheirOutcomeAndStayOffInATestRun) {
    int asked = 0;
    std::optional<bool> answer = false;
    OnboardingActions actions;
    actions.requestNotificationPermission = [&]() -> asio::awaitable<bool> {
        return [](int* asked, std::optional<bool>* answer) -> asio::awaitable<bool> {
            ++*asked;
            if (!*answer) throw std::runtime_error("The notification server did not answer.");
            co_return **answer;
        }(&asked, &answer);
    };
    defaults->set(OnboardingProgress::currentStepKey, 6);
    defaults->set("showNotifications", true);
    auto model = makeModel(actions);

    // A decline turns the master switch off; navigation waits meanwhile.
    model->requestNotificationPermission();
    model->requestNotificationPermission();
    EXPECT_TRUE(model->isWorking());
    model->complete();
    EXPECT_EQ(completions, 0) << "no completion while working";
    ASSERT_TRUE(runUntil([&] { return !model->isWorking(); }));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(defaults->boolean("showNotifications"), false);
    EXPECT_EQ(model->statusMessage(), "Notifications remain off. You can change this later in Settings.");

    answer = true;
    model->requestNotificationPermission();
    ASSERT_TRUE(runUntil([&] { return !model->isWorking(); }));
    EXPECT_EQ(defaults->boolean("showNotifications"), true);
    EXPECT_EQ(model->statusMessage(), "Notifications are enabled.");

    // A failed question leaves the switch as it was.
    answer.reset();
    model->requestNotificationPermission();
    ASSERT_TRUE(runUntil([&] { return !model->isWorking(); }));
    EXPECT_EQ(model->errorMessage(), "The notification server did not answer.");
    EXPECT_FALSE(model->statusMessage());
    EXPECT_EQ(defaults->boolean("showNotifications"), true);

    // In a test run nothing is asked.
    auto testRun = makeModel(actions, false);
    testRun->requestNotificationPermission();
    EXPECT_FALSE(testRun->isWorking());
    drain();
    EXPECT_EQ(asked, 3);
    EXPECT_FALSE(testRun->canOpenSupportPage());
}

// The desktop's own xdg-mime over a private home: the entry is registered
// only when the desktop then really opens mail links with it.
TEST_F(OnboardingTest, DefaultMailStepRegistersTheDesktopEntryWithXdgMime) {
    for (const auto& [name, valid] : std::vector<std::pair<std::string, bool>>{{"varek.desktop", true},
                                                                               {"org.example.Varek-2.desktop", true},
                                                                               {"varek", false},
                                                                               {".desktop", false},
                                                                               {"-x.desktop", false},
                                                                               {"../varek.desktop", false},
                                                                               {"a b.desktop", false},
                                                                               {"x;rm.desktop", false}})
        EXPECT_EQ(platform::DefaultMailApplication::isValidDesktopEntry(name), valid) << name;

    struct Environment {
        const char* name;
        std::optional<std::string> saved;
    };
    std::vector<Environment> saved{
        {"XDG_CONFIG_HOME", {}}, {"XDG_DATA_HOME", {}}, {"XDG_DATA_DIRS", {}}, {"XDG_CURRENT_DESKTOP", {}}, {"DE", {}}};
    for (auto& variable : saved) {
        if (const char* value = std::getenv(variable.name)) variable.saved = value;
        ::unsetenv(variable.name);
    }
    ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (folder / "system").c_str(), 1);
    std::filesystem::create_directories(folder / "data/applications");
    std::filesystem::create_directories(folder / "system");

    foundation::BlockingPool pool(1);
    OnboardingActions actions;
    actions.registerDefaultMailApplication = defaultMailRegistration(pool, "varek.desktop");
    defaults->set(OnboardingProgress::currentStepKey, 6);
    auto model = makeModel(actions);

    // Without its desktop entry the desktop would not open Varek: an error.
    model->registerDefaultMailApplication();
    ASSERT_TRUE(runUntil([&] { return !model->isWorking(); }));
    ASSERT_TRUE(model->errorMessage());
    EXPECT_NE(model->errorMessage()->find("another application"), std::string::npos) << *model->errorMessage();

    std::ofstream(folder / "data/applications/varek.desktop")
        << "[Desktop Entry]\nType=Application\nName=Varek\nExec=varek %u\nMimeType=x-scheme-handler/mailto;\n";
    model->registerDefaultMailApplication();
    ASSERT_TRUE(runUntil([&] { return !model->isWorking(); }));
    EXPECT_FALSE(model->errorMessage()) << *model->errorMessage();
    EXPECT_EQ(model->statusMessage(), "Varek now opens mail links on this desktop.");
    EXPECT_EQ(platform::DefaultMailApplication().currentHandler(), "varek.desktop");
    std::ifstream list(folder / "config/mimeapps.list");
    const std::string written((std::istreambuf_iterator<char>(list)), std::istreambuf_iterator<char>());
    EXPECT_NE(written.find("x-scheme-handler/mailto=varek.desktop"), std::string::npos) << written;

    // A name that is not a desktop entry never reaches the tool.
    EXPECT_THROW(platform::DefaultMailApplication().registerHandler("x.desktop --help"),
                 platform::DefaultMailApplicationError);

    for (const auto& variable : saved) {
        if (variable.saved)
            ::setenv(variable.name, variable.saved->c_str(), 1);
        else
            ::unsetenv(variable.name);
    }
}

TEST_F(OnboardingTest, ProgressRecordForExistingInstallsAndReset) {
    struct Case {
        bool hasAccounts;
        nlohmann::json stored; // under completedVersion or presentationRecorded
        const char* key;
        bool marks;
    };
    for (const auto& c : std::vector<Case>{{false, nullptr, nullptr, false},
                                           {true, nullptr, nullptr, true},
                                           {true, 0, "onboarding.completedVersion", false},
                                           {true, false, "onboarding.presentationRecorded", false}}) {
        std::filesystem::remove(defaults->file());
        defaults->set(OnboardingProgress::currentStepKey, 2);
        if (c.key) defaults->set(c.key, c.stored);
        OnboardingProgress::markExistingInstallCompleted(c.hasAccounts, *defaults);
        EXPECT_EQ(OnboardingProgress::completedVersion(*defaults) == 1, c.marks) << c.hasAccounts << c.stored.dump();
        EXPECT_EQ(defaults->object(OnboardingProgress::currentStepKey).has_value(), !c.marks);
    }
    defaults->set(OnboardingProgress::encryptionChoiceKey, "smime");
    OnboardingProgress::reset(*defaults);
    EXPECT_EQ(OnboardingProgress::completedVersion(*defaults), 0);
    EXPECT_EQ(OnboardingProgress::savedStep(*defaults), 0);
    EXPECT_EQ(OnboardingProgress::storedEncryptionChoice(*defaults), Choice::standard);
    EXPECT_EQ(defaults->boolean(OnboardingProgress::presentationRecordedKey), true);
}

// The main window's side: when the sheet shows, and the account list.
class MainWindowReactionsTest : public OnboardingTest {
protected:
    std::unique_ptr<MainWindowModel> makeWindow(bool isPreview = false) {
        context().save();
        MainWindowModel::Reactions reactions;
        reactions.defaults = defaults;
        reactions.isPreview = isPreview;
        reactions.mainExecutor = mainExecutor();
        reactions.openCompose = [this](const model::ComposeRequest& request) { composed.push_back(request); };
        reactions.withdrawMessageNotifications = [this](const std::string& message,
                                                        const std::optional<std::string>& account) {
            withdrawn.emplace_back(message, account.value_or(""));
        };
        reactions.routeMailCommand = [this](const MailCommandRequest& request) { routed.push_back(request); };
        auto window = std::make_unique<MainWindowModel>(state, context_, std::move(reactions));
        window->appear();
        return window;
    }

    std::vector<model::ComposeRequest> composed;
    std::vector<std::pair<std::string, std::string>> withdrawn;
    std::vector<MailCommandRequest> routed;
};

TEST_F(MainWindowReactionsTest, OnboardingShowsOnAFirstRunOnlyAndAfterTheLastAccountWentUnlessCompleted) {
    // First launch: nothing stored, no account.
    auto first = makeWindow();
    EXPECT_TRUE(first->showingOnboarding.peek());
    // Never in a preview or test run.
    EXPECT_FALSE(makeWindow(true)->showingOnboarding.peek());

    // A launch with accounts and no record: marked completed, not shown.
    std::filesystem::remove(defaults->file());
    auto work = account("Work");
    auto withAccounts = makeWindow();
    EXPECT_FALSE(withAccounts->showingOnboarding.peek());
    EXPECT_EQ(OnboardingProgress::completedVersion(*defaults), 1);

    // The last account goes: completed before, so nothing shows.
    context().deleteObject(work.object());
    context().save();
    withAccounts->reloadAccounts();
    EXPECT_FALSE(withAccounts->showingOnboarding.peek());
    // Not completed: it shows again.
    work = account("Work");
    context().save();
    withAccounts->reloadAccounts();
    defaults->remove(OnboardingProgress::completedVersionKey);
    context().deleteObject(work.object());
    context().save();
    withAccounts->reloadAccounts();
    EXPECT_TRUE(withAccounts->showingOnboarding.peek());

    // The welcome screen's "Add Account" starts over with the standard choice.
    withAccounts->onboardingCompleted();
    defaults->set(OnboardingProgress::encryptionChoiceKey, "openPGP");
    defaults->set(OnboardingProgress::completedVersionKey, 1);
    withAccounts->restartOnboarding();
    EXPECT_TRUE(withAccounts->showingOnboarding.peek());
    auto sheet = makeModel();
    EXPECT_EQ(sheet->step(), Step::account);
    EXPECT_EQ(sheet->encryptionChoice(), Choice::standard);
}

TEST_F(MainWindowReactionsTest, AccountSignaturesChangeWithEnabledAndKindButNotName) {
    auto work = account("Work");
    auto home = account("Home", false);
    context().save();
    const auto signatures = MainWindowModel::accountSignatures({work, home});
    ASSERT_EQ(signatures.size(), 2U);
    EXPECT_EQ(signatures,
              (std::vector<std::string>{
                  std::min(work.id().toUpperString() + "|true|imap", home.id().toUpperString() + "|false|imap"),
                  std::max(work.id().toUpperString() + "|true|imap", home.id().toUpperString() + "|false|imap")}));
    struct Case {
        const char* change;
        std::function<void()> apply;
        bool changes;
    };
    for (const auto& c : std::vector<Case>{
             {"rename", [&] { work.setDisplayName("Office"); }, false},
             {"enable", [&] { home.setIsEnabled(true); }, true},
             {"kind", [&] { home.setAccountKindRaw("localArchive"); }, true},
             {"unknown kind reads as imap", [&] { work.setAccountKindRaw("exchange"); }, false},
         }) {
        const auto before = MainWindowModel::accountSignatures({work, home});
        c.apply();
        EXPECT_EQ(MainWindowModel::accountSignatures({work, home}) != before, c.changes) << c.change;
    }
    EXPECT_EQ(MainWindowModel::accountSignatures({home})[0], home.id().toUpperString() + "|true|localArchive");
}

TEST_F(MainWindowReactionsTest, PresentationRoutesSelectTheMessageTheInboxOrTheUnifiedInbox) {
    auto work = account("Work");
    auto inbox = mailbox(work, "INBOX", "inbox");
    auto archive = mailbox(work, "Archive", "archive");
    auto inArchive = makeMessage(archive, 1);
    inArchive.setMessageId("<m1@example.com>");
    auto inInbox = makeMessage(inbox, 2);
    inInbox.setMessageId("<m1@example.com>");
    auto bare = account("Bare");
    auto window = makeWindow();
    const auto workID = work.id().toUpperString();

    // The inbox copy is preferred; the message is selected after a turn,
    // with the focus moved to the reader, and its notifications withdrawn.
    window->showPresentedMessage("  <m1@example.com>\n", workID);
    EXPECT_EQ(state.selectedMailbox()->id(), inbox.id());
    EXPECT_EQ(state.sidebarSelection(), SidebarSelection::mailbox(inbox.id()));
    EXPECT_FALSE(state.selectedMessage()) << "not before the list has switched";
    drain();
    ASSERT_TRUE(state.selectedMessage());
    EXPECT_EQ(state.selectedMessage()->id(), inInbox.id());
    EXPECT_EQ(state.requestedFocus(), AppFocusArea::detail);
    EXPECT_EQ(withdrawn, (std::vector<std::pair<std::string, std::string>>{{"  <m1@example.com>\n", workID}}));

    // Moving elsewhere during the turn cancels the selection.
    state.setRequestedFocus(std::nullopt);
    window->revealMessage(inArchive);
    state.setShowUnifiedInbox(true);
    drain();
    EXPECT_EQ(state.selectedMessage()->id(), inInbox.id());
    EXPECT_FALSE(state.requestedFocus());

    struct Case {
        std::optional<std::string> message;
        std::optional<std::string> account;
        SidebarSelection expected;
        bool unified;
    };
    state.setSidebarSelection(SidebarSelection::outbox());
    for (const auto& c : std::vector<Case>{
             // Gone message, known account: its inbox.
             {"<gone@example.com>", workID, SidebarSelection::mailbox(inbox.id()), false},
             // An account without an inbox: only the account changes.
             {std::nullopt, bare.id().toUpperString(), SidebarSelection::mailbox(inbox.id()), false},
             {"<gone@example.com>", store::Uuid::random().toUpperString(), SidebarSelection::unifiedInbox(), true},
             {std::nullopt, "not a uuid", SidebarSelection::unifiedInbox(), true},
         }) {
        window->showPresentedMessage(c.message, c.account);
        EXPECT_EQ(state.sidebarSelection(), c.expected) << c.account.value_or("");
        EXPECT_EQ(state.showUnifiedInbox(), c.unified);
    }
    EXPECT_EQ(state.selectedAccount()->id(), bare.id());

    // A reply to a message that is gone does nothing; one that exists opens a compose window.
    window->replyToPresentedMessage("<gone@example.com>", workID);
    EXPECT_TRUE(composed.empty());
    window->replyToPresentedMessage("<m1@example.com>", workID);
    ASSERT_EQ(composed.size(), 1U);
    EXPECT_EQ(composed[0].mode(), model::ComposeMode::reply);
    EXPECT_EQ(composed[0].replyMessageID(), inInbox.id());
    // A disabled account's messages are not found.
    work.setIsEnabled(false);
    context().save();
    EXPECT_FALSE(window->resolveNotificationMessage("<m1@example.com>", workID));
}

TEST_F(MainWindowReactionsTest, SelectionChangesClearWhatBelongedToTheOldOne) {
    auto window = makeWindow();
    const auto outboxItem = store::Uuid::random();
    struct Case {
        SidebarSelection selection;
        bool keepsOutboxItem;
    };
    for (const auto& c :
         std::vector<Case>{{SidebarSelection::outbox(), true}, {SidebarSelection::unifiedInbox(), false}}) {
        state.setSelectedOutboxItemID(outboxItem);
        state.setSelectedMessageIDs({store::Uuid::random()});
        state.setSearchText("invoice");
        state.setSearchScope(model::SearchScope::sender);
        state.setSearchLocationScope(model::MailSearchLocationScope::allAccounts);
        state.setSidebarSelection(c.selection);
        window->handleSidebarSelectionChange();
        EXPECT_EQ(state.selectedOutboxItemID().has_value(), c.keepsOutboxItem);
        EXPECT_TRUE(state.selectedMessageIDs().empty());
        EXPECT_EQ(state.searchText(), "");
        EXPECT_EQ(state.searchScope(), model::SearchScope::all);
        EXPECT_EQ(state.searchLocationScope(), model::MailSearchLocationScope::currentMailbox);
    }
    // A mailbox change keeps the search text and scope.
    state.setSearchText("invoice");
    state.setSearchScope(model::SearchScope::sender);
    window->handleMailboxChange();
    EXPECT_EQ(state.searchText(), "invoice");
    EXPECT_EQ(state.searchScope(), model::SearchScope::sender);
}

// A menu command runs once per request: the request stays in the state, and
// only a new id (the same command again) runs it again.
TEST_F(MainWindowReactionsTest, AMailCommandRunsOncePerRequest) {
    auto window = makeWindow();
    window->handleMailCommandRequest();
    EXPECT_TRUE(routed.empty()) << "no request yet";

    const auto flag = MailCommandRequest::make(MailCommand::toggleFlag);
    state.setMailCommandRequest(flag);
    window->handleMailCommandRequest();
    window->handleMailCommandRequest();
    ASSERT_EQ(routed.size(), 1u);
    EXPECT_EQ(routed[0], flag);
    EXPECT_EQ(state.mailCommandRequest(), flag) << "the request stays stored";

    state.setMailCommandRequest(MailCommandRequest::make(MailCommand::toggleFlag));
    window->handleMailCommandRequest();
    EXPECT_EQ(routed.size(), 2u);
}

} // namespace
