// The runtime's header comes before any Qt header: Qt's `emit` keyword is a
// macro, and the asynchronous headers call a member of that name.
#include "varek/viewmodels/MainWindowModel.h"

#include "varek/foundation/Localization.h"
#include "varek/foundation/Log.h"
#include "varek/foundation/UnicodeText.h"
#include "varek/model/actions/MessagePendingAction.h"
#include "varek/model/entities/Mailbox.h"
#include "varek/platform/UserDefaults.h"
#include "varek/services/runtime/MailRuntimeController.h"
#include "varek/store/ObjectContext.h"
#include "varek/viewmodels/OnboardingModel.h"

#include <algorithm>

namespace varek::viewmodels {

using foundation::Localization;

namespace {

std::shared_ptr<spdlog::logger> logger() { return foundation::Log::category("app"); }

std::optional<store::ObjectId> selectedMailboxObjectID(const AppState& state) {
    const auto mailbox = state.selectedMailbox();
    return mailbox ? std::optional(mailbox->object().objectId()) : std::nullopt;
}

} // namespace

MainWindowModel::MainWindowModel(AppState& state, std::shared_ptr<store::ObjectContext> viewContext,
                                 Reactions reactions)
    : state_(state), viewContext_(std::move(viewContext)), reactions_(std::move(reactions)) {}

MainWindowModel::~MainWindowModel() {
    *alive_ = false;
    if (const auto& runtime = state_.mailRuntime(); runtime && reactions_.openMainWindow)
        runtime->openMainWindow = nullptr;
}

std::vector<std::string> MainWindowModel::accountSignatures(const std::vector<model::EmailAccount>& accounts) {
    std::vector<std::string> signatures;
    signatures.reserve(accounts.size());
    for (const auto& account : accounts) {
        if (!account.isLive()) continue;
        const bool localArchive = account.accountKindRaw() == std::optional<std::string>("localArchive");
        signatures.push_back(account.id().toUpperString() + "|" + (account.isEnabled() ? "true" : "false") + "|" +
                             (localArchive ? "localArchive" : "imap"));
    }
    std::sort(signatures.begin(), signatures.end());
    return signatures;
}

bool MainWindowModel::reloadAccounts() {
    std::vector<model::EmailAccount> accounts;
    try {
        const auto request =
            store::FetchRequest(std::string(model::EmailAccount::entityName),
                                store::Predicate::isNil("archiveImportStateRaw") ||
                                    store::Predicate::equal("archiveImportStateRaw", std::string("committed")),
                                {store::SortDescriptor{"displayName", true}});
        for (auto* object : viewContext_->fetch(request))
            accounts.emplace_back(*object);
    } catch (const std::exception& error) {
        logger()->error("Could not read the accounts: {}", error.what());
        return false;
    }
    const bool changed = accounts != accounts_;
    const auto oldCount = accounts_.size();
    auto signatures = accountSignatures(accounts);
    const bool signaturesChanged = signatures != signatures_;
    accounts_ = std::move(accounts);
    signatures_ = std::move(signatures);
    state_.updateAccountAvailability(accounts_);
    // Change handlers never run for the first value.
    if (loaded_) {
        if (oldCount != accounts_.size()) handleAccountCountChange(oldCount, accounts_.size());
        if (signaturesChanged) handleAccountListChange();
    }
    loaded_ = true;
    return changed;
}

std::string MainWindowModel::searchPrompt() const {
    const auto& selection = state_.sidebarSelection();
    if (selection && selection->kind == SidebarSelection::Kind::outbox)
        return Localization::text("search.prompt.outbox", "Search Outbox");
    if (state_.showUnifiedInbox()) return Localization::text("search.prompt.all_inboxes", "Search All Inboxes");
    if (const auto folder = state_.selectedSmartFolder())
        return Localization::format("search.prompt.named", "Search %@", {folder->displayName()});
    if (const auto mailbox = state_.selectedMailbox())
        return Localization::format("search.prompt.named", "Search %@", {mailbox->name()});
    return Localization::text("search.prompt.mail", "Search Mail");
}

std::vector<model::SearchScope> MainWindowModel::searchScopeOptions() const {
    const auto& selection = state_.sidebarSelection();
    if (selection && selection->kind == SidebarSelection::Kind::outbox) return {model::SearchScope::all};
    return {model::SearchScope::all, model::SearchScope::subject, model::SearchScope::sender,
            model::SearchScope::content};
}

void MainWindowModel::appear() {
    if (!loaded_) reloadAccounts();
    state_.updateAccountAvailability(accounts_);
    checkOnboarding();
    installMainWindowOpener();
    handlePresentationRequest();
}

// Onboarding

void MainWindowModel::checkOnboarding() {
    if (reactions_.isPreview || showingOnboarding.peek() || !reactions_.defaults) return;
    try {
        OnboardingProgress::markExistingInstallCompleted(!accounts_.empty(), *reactions_.defaults);
    } catch (const std::exception& error) {
        logger()->error("Could not store the onboarding progress: {}", error.what());
    }
    if (OnboardingProgress::completedVersion(*reactions_.defaults) <= 0) showingOnboarding.set(true);
}

void MainWindowModel::restartOnboarding() {
    if (reactions_.defaults) {
        try {
            OnboardingProgress::reset(*reactions_.defaults);
        } catch (const std::exception& error) {
            // The sheet still opens; it starts where the record says.
            logger()->error("Could not reset the onboarding progress: {}", error.what());
        }
    }
    showingOnboarding.set(true);
}

// Presentation requests

void MainWindowModel::observeRuntime() {
    runtimeSubscription_.reset();
    const auto& runtime = state_.mailRuntime();
    if (!runtime) return;
    // Only a new request's id matters; clearing it runs the handler once
    // more, which then finds nothing.
    runtimeSubscription_ = runtime->pendingPresentationRequest.subscribe([this] { handlePresentationRequest(); });
}

void MainWindowModel::installMainWindowOpener() {
    const auto& runtime = state_.mailRuntime();
    if (!runtime || !reactions_.openMainWindow) return;
    runtime->openMainWindow = reactions_.openMainWindow;
    if (runtime->pendingPresentationRequest.peek()) reactions_.openMainWindow();
}

void MainWindowModel::handlePresentationRequest() {
    const auto runtime = state_.mailRuntime();
    if (!runtime) return;
    const auto pending = runtime->pendingPresentationRequest.peek();
    if (!pending) return;
    const auto request = runtime->consumePresentationRequest(pending->id);
    if (!request) return;
    const auto& route = request->route;
    if (route.kind == services::MailRuntimePresentationRoute::Kind::open) {
        showPresentedMessage(route.messageIdentifier, route.accountIdentifier);
    } else if (route.messageIdentifier) {
        replyToPresentedMessage(*route.messageIdentifier, route.accountIdentifier);
    }
}

std::optional<model::Message>
MainWindowModel::resolveNotificationMessage(const std::string& messageIdentifier,
                                            const std::optional<std::string>& accountIdentifier) const {
    return services::findNotificationMessage(*viewContext_, messageIdentifier, accountIdentifier);
}

void MainWindowModel::withdrawNotifications(const model::Message& message, const std::string& messageIdentifier) {
    if (!reactions_.withdrawMessageNotifications) return;
    std::optional<std::string> accountIdentifier;
    if (const auto mailbox = message.mailbox())
        if (const auto account = mailbox->account()) accountIdentifier = account->id().toUpperString();
    reactions_.withdrawMessageNotifications(messageIdentifier, accountIdentifier);
}

void MainWindowModel::showPresentedMessage(const std::optional<std::string>& messageIdentifier,
                                           const std::optional<std::string>& accountIdentifier) {
    if (messageIdentifier) {
        if (const auto message = resolveNotificationMessage(*messageIdentifier, accountIdentifier)) {
            revealMessage(*message);
            withdrawNotifications(*message, *messageIdentifier);
            return;
        }
    }
    const auto accountID = accountIdentifier ? store::Uuid::parse(*accountIdentifier) : std::nullopt;
    if (accountID) {
        const auto found = std::find_if(accounts_.begin(), accounts_.end(), [&](const model::EmailAccount& account) {
            return account.isLive() && account.id() == *accountID;
        });
        if (found != accounts_.end()) {
            state_.setShowUnifiedInbox(false);
            state_.setSelectedSmartFolder(std::nullopt);
            state_.setSelectedAccount(*found);
            for (const auto& mailbox : found->mailboxes()) {
                if (mailbox.isLive() && mailbox.specialUseRaw() == "inbox") {
                    state_.setSelectedMailbox(mailbox);
                    state_.setSidebarSelection(SidebarSelection::mailbox(mailbox.id()));
                    break;
                }
            }
            return;
        }
    }
    state_.setShowUnifiedInbox(true);
    state_.setSidebarSelection(SidebarSelection::unifiedInbox());
}

void MainWindowModel::replyToPresentedMessage(const std::string& messageIdentifier,
                                              const std::optional<std::string>& accountIdentifier) {
    // A reply to a message that is gone does nothing.
    const auto message = resolveNotificationMessage(messageIdentifier, accountIdentifier);
    if (!message) return;
    revealMessage(*message);
    if (reactions_.openCompose)
        reactions_.openCompose(model::ComposeRequest::forMessage(*message, model::ComposeMode::reply));
    withdrawNotifications(*message, messageIdentifier);
}

void MainWindowModel::revealMessage(const model::Message& message) {
    if (!message.isLive() || message.object().context() != viewContext_.get()) return;
    state_.setShowUnifiedInbox(false);
    state_.setSelectedSmartFolder(std::nullopt);
    if (const auto mailbox = message.mailbox()) {
        state_.setSelectedMailbox(mailbox);
        state_.setSelectedAccount(mailbox->account());
        state_.setSidebarSelection(SidebarSelection::mailbox(mailbox->id()));
    }
    // The list takes the new mailbox first; the message is selected after
    // one turn of the main loop, unless the user went elsewhere meanwhile.
    const auto noted = selectedMailboxObjectID(state_);
    auto select = [this, alive = std::weak_ptr<bool>(alive_), message, noted] {
        if (alive.expired()) return;
        if (!message.isLive() || message.object().context() != viewContext_.get()) return;
        if (selectedMailboxObjectID(state_) != noted) return;
        if (state_.showUnifiedInbox() || state_.selectedSmartFolder()) return;
        state_.selectSingleMessage(message);
        if (state_.requestedFocus() != AppFocusArea::detail) state_.setRequestedFocus(AppFocusArea::detail);
    };
    if (reactions_.mainExecutor) {
        asio::post(reactions_.mainExecutor, std::move(select));
    } else {
        select();
    }
}

// Change handlers

void MainWindowModel::handleAccountCountChange(std::size_t oldCount, std::size_t newCount) {
    state_.updateAccountAvailability(accounts_);
    // The last account went: onboarding again, unless it was completed.
    if (!reactions_.isPreview && newCount == 0 && oldCount >= 1) checkOnboarding();
}

void MainWindowModel::handleAccountListChange() {
    state_.updateAccountAvailability(accounts_);
    if (reactions_.isPreview || !reactions_.mainExecutor) return;
    auto runtime = state_.mailRuntime();
    if (!runtime) return;
    foundation::spawnTask(reactions_.mainExecutor,
                          [](std::shared_ptr<services::MailRuntimeController> runtime) -> asio::awaitable<void> {
                              co_await runtime->refreshAccounts(false);
                          }(std::move(runtime)));
}

void MainWindowModel::handleSidebarSelectionChange() {
    state_.setSelectedMessage(std::nullopt);
    state_.setSelectedMessageIDs({});
    const auto& selection = state_.sidebarSelection();
    if (!selection || selection->kind != SidebarSelection::Kind::outbox) state_.setSelectedOutboxItemID(std::nullopt);
    state_.setSearchText({});
    state_.setSearchScope(model::SearchScope::all);
    state_.setSearchLocationScope(model::MailSearchLocationScope::currentMailbox);
}

void MainWindowModel::handleMailboxChange() {
    state_.setSelectedMessage(std::nullopt);
    state_.setSelectedMessageIDs({});
    state_.setSearchLocationScope(model::MailSearchLocationScope::currentMailbox);
}

void MainWindowModel::handleMailCommandRequest() {
    const auto& request = state_.mailCommandRequest();
    if (!request || request->id == lastMailCommandID_) return;
    lastMailCommandID_ = request->id;
    // The reading moves need nothing but the shared state's surface.
    switch (request->command) {
    case MailCommand::nextMessage: state_.navigateReading(ReadingNavigationDirection::next); return;
    case MailCommand::previousMessage: state_.navigateReading(ReadingNavigationDirection::previous); return;
    case MailCommand::nextUnread: state_.navigateReading(ReadingNavigationDirection::nextUnread); return;
    default: break;
    }
    if (reactions_.routeMailCommand) reactions_.routeMailCommand(*request);
}

} // namespace varek::viewmodels
