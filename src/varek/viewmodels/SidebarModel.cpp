// The services' headers come before any Qt header (see SidebarModel.h).
#include "varek/viewmodels/SidebarModel.h"

#include "varek/foundation/Localization.h"
#include "varek/foundation/Log.h"
#include "varek/model/entities/TextOrdering.h"
#include "varek/model/outbox/OutboxItem.h"
#include "varek/platform/UserDefaults.h"
#include "varek/services/actions/QueuedMessageActions.h"
#include "varek/services/mailboxes/MailboxLifecycle.h"
#include "varek/services/mailboxes/MailboxLifecycleError.h"
#include "varek/services/runtime/MailRuntimeController.h"
#include "varek/services/sync/SyncCoordinator.h"
#include "varek/store/TransactionalMutation.h"
#include "varek/viewmodels/ErrorDescription.h"

#include <algorithm>

namespace varek::viewmodels {

namespace {

using foundation::Localization;
using Kind = SidebarRow::Kind;

std::string text(const char* englishKey) { return Localization::text(englishKey, englishKey); }

struct RoleLook {
    const char* symbol;
    SidebarTint tint;
};

RoleLook lookOf(std::optional<model::MailboxType> type) {
    switch (type.value_or(model::MailboxType::other)) {
    case model::MailboxType::inbox: return {"tray", SidebarTint::blue};
    case model::MailboxType::drafts: return {"doc", SidebarTint::orange};
    case model::MailboxType::sent: return {"paperplane", SidebarTint::green};
    case model::MailboxType::trash: return {"trash", SidebarTint::red};
    case model::MailboxType::junk: return {"xmark.bin", SidebarTint::brown};
    case model::MailboxType::archive: return {"archivebox", SidebarTint::purple};
    case model::MailboxType::other: break;
    }
    return {"folder", SidebarTint::secondary};
}

bool isRegular(const model::Mailbox& mailbox) {
    const auto type = model::mailboxTypeFromRawValue(mailbox.specialUseRaw());
    return !type || *type == model::MailboxType::other;
}

template <typename Entity>
std::vector<store::Uuid> sortedIDs(const std::vector<Entity>& entities) {
    std::vector<store::Uuid> ids;
    for (const auto& entity : entities)
        ids.push_back(entity.id());
    std::sort(ids.begin(), ids.end(),
              [](const store::Uuid& a, const store::Uuid& b) { return a.toUpperString() < b.toUpperString(); });
    return ids;
}

template <typename Entity>
bool sameObject(const std::optional<Entity>& a, const Entity& b) {
    return a && &a->object() == &b.object();
}

} // namespace

std::string mailboxContainerKey(const model::MailboxHierarchyNode& node) {
    return node.accountID.toUpperString() + ":" + node.delimiter + ":" + node.path;
}

bool sidebarMailboxOrder(const model::Mailbox& a, const model::Mailbox& b) {
    const auto rankA = model::sortRank(model::mailboxTypeFromRawValue(a.specialUseRaw()));
    const auto rankB = model::sortRank(model::mailboxTypeFromRawValue(b.specialUseRaw()));
    if (rankA != rankB) return rankA < rankB;
    return model::localizedCaseInsensitiveCompare(a.name(), b.name()) < 0;
}

SidebarModel::SidebarModel(Dependencies dependencies, QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)) {
    if (auto* state = deps_.appState) {
        connect(state, &AppState::showUnifiedInboxChanged, this, &SidebarModel::deriveSelectionFromAppState);
        connect(state, &AppState::selectedMailboxChanged, this, &SidebarModel::deriveSelectionFromAppState);
        connect(state, &AppState::selectedSmartFolderChanged, this, &SidebarModel::deriveSelectionFromAppState);
    }
    reload();
}

SidebarModel::~SidebarModel() { *alive_ = false; }

void SidebarModel::setAccounts(std::vector<model::EmailAccount> accounts) {
    accounts_ = std::move(accounts);
    rebuild();
    if (const auto ids = currentIDs(); lastIDs_ && *lastIDs_ != ids) {
        lastIDs_ = ids;
        repairAfterStoreChange();
    } else {
        lastIDs_ = ids;
    }
}

void SidebarModel::reload() { reloadWith(std::move(accounts_)); }

void SidebarModel::reloadWith(std::vector<model::EmailAccount> accounts) {
    smartFolders_.clear();
    outboxCount_ = 0;
    try {
        auto& context = *deps_.viewContext;
        for (auto* object : context.fetch(
                 store::FetchRequest("SmartFolder", store::Predicate::equal("isEnabled", true),
                                     {store::SortDescriptor{"sortOrder", true}, store::SortDescriptor{"name", true}})))
            smartFolders_.emplace_back(*object);
        outboxCount_ = context.count(store::FetchRequest(std::string(model::OutboxItem::entityName)));
    } catch (const std::exception& error) {
        foundation::Log::category("sidebar")->error("Could not read the sidebar's smart mailboxes: {}", error.what());
    }
    // Accounts and their mailboxes may have changed too.
    setAccounts(std::move(accounts));
}

SidebarModel::IDs SidebarModel::currentIDs() const {
    IDs ids;
    ids.accounts = sortedIDs(accounts_);
    std::vector<model::Mailbox> mailboxes;
    for (const auto& account : accounts_)
        if (account.isLive())
            for (const auto& mailbox : account.mailboxes())
                if (mailbox.isLive()) mailboxes.push_back(mailbox);
    ids.mailboxes = sortedIDs(mailboxes);
    ids.smartFolders = sortedIDs(smartFolders_);
    return ids;
}

void SidebarModel::appear() {
    restoreCollapsedState();
    deriveSelectionFromAppState();
    selectDefaultMailbox();
}

// ---- rows ----------------------------------------------------------------

void SidebarModel::rebuild() {
    rows_.clear();

    auto favorites = SidebarRow::make(Kind::section, text("Favorites"));
    favorites.isUpperCased = true;
    auto unified = SidebarRow::make(Kind::unifiedInbox, text("Unified Inbox"), "tray.full", SidebarTint::accent);
    unified.tag = SidebarSelection::unifiedInbox();
    if (unifiedInboxUnreadCount_ >= 1) unified.badge = unifiedInboxUnreadCount_;
    favorites.children.push_back(std::move(unified));
    auto outbox = SidebarRow::make(Kind::outbox, text("Outbox"), "tray.and.arrow.up", SidebarTint::accent);
    outbox.tag = SidebarSelection::outbox();
    if (outboxCount_ >= 1) outbox.badge = outboxCount_;
    outbox.toolTip = text("Scheduled messages and sends that need attention");
    outbox.accessibleValue = outboxCount_ == 0
                                 ? text("Empty")
                                 : Localization::format("%lld message%@", "%lld message%@",
                                                        {std::to_string(outboxCount_), outboxCount_ == 1 ? "" : "s"});
    favorites.children.push_back(std::move(outbox));
    rows_.push_back(std::move(favorites));

    auto smart = SidebarRow::make(Kind::section, text("Smart Mailboxes"));
    smart.accessory = SidebarAccessory{SidebarAction::newSmartFolder, "folder.badge.plus", text("New Smart Mailbox"),
                                       "sidebar.addSmartMailbox"};
    for (const auto& folder : smartFolders_) {
        if (!model::isLive(&folder.object())) continue;
        auto row = SidebarRow::make(Kind::smartFolder, folder.displayName(), folder.icon(), SidebarTint::accent);
        row.tag = SidebarSelection::smartFolder(folder.id());
        row.objectID = folder.id();
        smart.children.push_back(std::move(row));
    }
    rows_.push_back(std::move(smart));

    for (const auto& account : accounts_)
        if (account.isLive()) rows_.push_back(accountSection(account));
    emit rowsChanged();
}

SidebarRow SidebarModel::accountSection(const model::EmailAccount& account) const {
    const bool enabled = account.isEnabled();
    auto row = SidebarRow::make(Kind::account, account.displayName(), {},
                                enabled ? SidebarTint::primary : SidebarTint::secondary);
    row.subtitle = account.emailAddress();
    row.objectID = account.id();
    row.foldKey = account.id().toUpperString();
    row.isCollapsed = collapsedAccounts_.contains(account.id());
    row.isEnabled = enabled;
    row.accessibleName = Localization::format(row.isCollapsed ? "sidebar.accessibility.expand_account_format"
                                                              : "sidebar.accessibility.collapse_account_format",
                                              row.isCollapsed ? "Expand %@" : "Collapse %@", {row.title});
    if (const auto error = account.syncError(); enabled && error) {
        row.statusSymbol = "exclamationmark.triangle.fill";
        row.statusHelp = *error;
        row.accessibleValue =
            Localization::format("sidebar.account.sync_error_format", "Account sync error: %@", {*error});
    } else if (!enabled) {
        row.statusSymbol = "pause.circle.fill";
        row.statusHelp = text("Account disabled");
        row.accessibleValue = row.statusHelp;
    }

    std::vector<model::MailboxHierarchyDescriptor> descriptors;
    std::map<store::Uuid, model::Mailbox> byID;
    for (const auto& mailbox : account.mailboxes()) {
        if (!mailbox.isLive()) continue;
        descriptors.push_back(mailbox.hierarchyDescriptor(account.id()));
        byID.emplace(mailbox.id(), mailbox); // the first one met wins
    }
    for (const auto& node : model::MailboxHierarchy::build(descriptors))
        row.children.push_back(treeRow(node, byID, enabled));
    return row;
}

SidebarRow SidebarModel::mailboxRow(const model::Mailbox& mailbox) const {
    const auto look = lookOf(mailbox.specialUse());
    auto row = SidebarRow::make(
        Kind::mailbox, model::MailboxHierarchy::leafDisplayName(mailbox.path(), mailbox.delimiter(), mailbox.name()),
        look.symbol, look.tint);
    row.toolTip = mailbox.displayPath();
    row.tag = SidebarSelection::mailbox(mailbox.id());
    row.objectID = mailbox.id();
    const auto unread = mailbox.unreadCount();
    if (unread >= 1) row.badge = unread;
    row.accessibleValue =
        unread < 1 ? Localization::text("sidebar.mailbox.no_unread", "No unread messages")
                   : Localization::format("sidebar.mailbox.unread_count", "%lld unread", {std::to_string(unread)});
    return row;
}

SidebarRow SidebarModel::treeRow(const model::MailboxHierarchyNode& node,
                                 const std::map<store::Uuid, model::Mailbox>& mailboxesByID,
                                 bool accountEnabled) const {
    std::optional<model::Mailbox> mailbox;
    if (node.mailboxID) {
        if (const auto found = mailboxesByID.find(*node.mailboxID); found != mailboxesByID.end())
            mailbox = found->second;
    }
    SidebarRow row;
    if (mailbox) {
        row = mailboxRow(*mailbox);
    } else {
        row = SidebarRow::make(Kind::group, node.displayName, "folder", SidebarTint::secondary);
        row.accessibleName = Localization::format("sidebar.mailbox.group", "%@ mailbox group", {node.displayName});
    }
    row.isEnabled = accountEnabled;
    for (const auto& child : node.children)
        row.children.push_back(treeRow(child, mailboxesByID, accountEnabled));
    if (!row.children.empty()) {
        row.foldKey = mailboxContainerKey(node);
        row.isCollapsed = collapsedContainerKeys_.contains(row.foldKey);
    }
    return row;
}

void SidebarModel::setUnifiedInboxUnreadCount(std::int64_t count) {
    if (count == unifiedInboxUnreadCount_) return;
    unifiedInboxUnreadCount_ = count;
    rebuild();
    emit unifiedInboxUnreadCountChanged();
}

// ---- selection -------------------------------------------------------------

std::optional<model::Mailbox> SidebarModel::mailboxWithID(const store::Uuid& id) const {
    for (const auto& account : accounts_)
        if (account.isLive())
            for (const auto& mailbox : account.mailboxes())
                if (mailbox.isLive() && mailbox.id() == id) return mailbox;
    return std::nullopt;
}

std::optional<model::EmailAccount> SidebarModel::accountWithID(const store::Uuid& id) const {
    for (const auto& account : accounts_)
        if (account.isLive() && account.id() == id) return account;
    return std::nullopt;
}

std::optional<model::SmartFolder> SidebarModel::smartFolderWithID(const store::Uuid& id) const {
    for (const auto& folder : smartFolders_)
        if (model::isLive(&folder.object()) && folder.id() == id) return folder;
    return std::nullopt;
}

void SidebarModel::select(std::optional<SidebarSelection> selection) { setSelection(std::move(selection)); }

void SidebarModel::setSelection(std::optional<SidebarSelection> selection) {
    if (selection == selection_) return;
    selection_ = std::move(selection);
    emit selectionChanged();
    applySelectionToAppState();
}

void SidebarModel::applySelectionToAppState() {
    auto* state = deps_.appState;
    if (!state) return;
    applying_ = true;
    using SelectionKind = SidebarSelection::Kind;
    if (!selection_ || selection_->kind == SelectionKind::outbox) {
        state->setShowUnifiedInbox(false);
        state->setSelectedSmartFolder(std::nullopt);
        state->setSelectedMailbox(std::nullopt);
        state->setSelectedAccount(std::nullopt);
    } else if (selection_->kind == SelectionKind::unifiedInbox) {
        state->setShowUnifiedInbox(true);
        state->setSelectedSmartFolder(std::nullopt);
        state->setSelectedMailbox(std::nullopt);
        state->setSelectedAccount(std::nullopt);
    } else if (selection_->kind == SelectionKind::smartFolder) {
        state->setShowUnifiedInbox(false);
        state->setSelectedMailbox(std::nullopt);
        state->setSelectedAccount(std::nullopt);
        state->setSelectedSmartFolder(smartFolderWithID(selection_->id));
    } else {
        state->setShowUnifiedInbox(false);
        state->setSelectedSmartFolder(std::nullopt);
        const auto mailbox = mailboxWithID(selection_->id);
        state->setSelectedMailbox(mailbox);
        state->setSelectedAccount(mailbox ? mailbox->account() : std::nullopt);
    }
    applying_ = false;
    // The main window follows the selection too.
    state->setSidebarSelection(selection_);
}

void SidebarModel::deriveSelectionFromAppState() {
    auto* state = deps_.appState;
    if (!state || applying_) return;
    const auto valid = [&](const store::ManagedObject& object) {
        return object.context() == deps_.viewContext.get() && !object.isDeleted();
    };
    std::optional<SidebarSelection> wanted;
    if (state->showUnifiedInbox()) {
        wanted = SidebarSelection::unifiedInbox();
    } else if (const auto folder = state->selectedSmartFolder(); folder && valid(folder->object())) {
        wanted = SidebarSelection::smartFolder(folder->id());
    } else if (const auto mailbox = state->selectedMailbox(); mailbox && valid(mailbox->object())) {
        wanted = SidebarSelection::mailbox(mailbox->id());
    } else if (selection_ && selection_->kind == SidebarSelection::Kind::outbox) {
        wanted = selection_;
    }
    // Applied back whole, so that the state lets go of what the derived
    // selection replaces (a mailbox behind the unified inbox, say).
    setSelection(std::move(wanted));
}

void SidebarModel::repairAfterStoreChange() {
    const auto ids = currentIDs();
    const auto contains = [](const std::vector<store::Uuid>& list, const store::Uuid& id) {
        return std::find(list.begin(), list.end(), id) != list.end();
    };
    std::set<store::Uuid> kept;
    for (const auto& id : collapsedAccounts_)
        if (contains(ids.accounts, id)) kept.insert(id);
    if (kept != collapsedAccounts_) {
        collapsedAccounts_ = std::move(kept);
        persistCollapsedAccounts();
    }
    if (auto* state = deps_.appState) {
        // The guarded reads already hide deleted objects; one that is live
        // but no longer shown is let go as well.
        if (const auto account = state->selectedAccount(); account && !contains(ids.accounts, account->id()))
            state->setSelectedAccount(std::nullopt);
        if (const auto mailbox = state->selectedMailbox(); mailbox && !contains(ids.mailboxes, mailbox->id()))
            state->setSelectedMailbox(std::nullopt);
        if (const auto folder = state->selectedSmartFolder(); folder && !contains(ids.smartFolders, folder->id()))
            state->setSelectedSmartFolder(std::nullopt);
    }
    if (selection_) {
        using SelectionKind = SidebarSelection::Kind;
        if ((selection_->kind == SelectionKind::mailbox && !contains(ids.mailboxes, selection_->id)) ||
            (selection_->kind == SelectionKind::smartFolder && !contains(ids.smartFolders, selection_->id)) ||
            (selection_->kind == SelectionKind::unifiedInbox && ids.accounts.empty())) {
            setSelection(std::nullopt);
        }
    }
    deriveSelectionFromAppState();
    if (auto* state = deps_.appState;
        !accounts_.empty() &&
        (!state || (!state->showUnifiedInbox() && !state->selectedSmartFolder() && !state->selectedMailbox())))
        selectDefaultMailbox();
}

void SidebarModel::selectDefaultMailbox() {
    if (selection_ || accounts_.empty()) return;
    std::vector<model::Mailbox> mailboxes;
    for (const auto& mailbox : accounts_.front().mailboxes())
        if (mailbox.isLive()) mailboxes.push_back(mailbox);
    if (mailboxes.empty()) return;
    auto chosen = std::find_if(mailboxes.begin(), mailboxes.end(),
                               [](const model::Mailbox& m) { return m.specialUse() == model::MailboxType::inbox; });
    if (chosen == mailboxes.end()) chosen = std::min_element(mailboxes.begin(), mailboxes.end(), sidebarMailboxOrder);
    setSelection(SidebarSelection::mailbox(chosen->id()));
}

// ---- folding ---------------------------------------------------------------

namespace {

std::set<std::string> readStringSet(platform::UserDefaults* defaults, const char* key) {
    std::set<std::string> result;
    if (!defaults) return result;
    try {
        const auto stored = defaults->object(key);
        if (!stored || !stored->is_array()) return result;
        for (const auto& entry : *stored) {
            if (!entry.is_string()) return {};
            result.insert(entry.get<std::string>());
        }
    } catch (const std::exception& error) {
        foundation::Log::category("sidebar")->warn("Could not read the folded mailboxes: {}", error.what());
        return {};
    }
    return result;
}

void writeStringSet(platform::UserDefaults* defaults, const char* key, const std::set<std::string>& values) {
    if (!defaults) return;
    try {
        // A set iterates in plain string order: the stored form is sorted.
        defaults->set(key, nlohmann::json(std::vector<std::string>(values.begin(), values.end())));
    } catch (const std::exception& error) {
        foundation::Log::category("sidebar")->error("Could not store the folded mailboxes: {}", error.what());
    }
}

} // namespace

void SidebarModel::restoreCollapsedState() {
    const auto storedAccounts = readStringSet(deps_.defaults.get(), collapsedAccountsKey);
    std::set<store::Uuid> accounts;
    for (const auto& textID : storedAccounts)
        if (const auto id = store::Uuid::parse(textID)) accounts.insert(*id);
    auto containers = readStringSet(deps_.defaults.get(), collapsedContainersKey);
    const bool accountsDiffer = accounts != collapsedAccounts_;
    const bool containersDiffer = containers != collapsedContainerKeys_;
    collapsedAccounts_ = std::move(accounts);
    collapsedContainerKeys_ = std::move(containers);
    // Rewritten when it changed, so a stored entry that is no id goes away.
    std::set<std::string> normalized;
    for (const auto& id : collapsedAccounts_)
        normalized.insert(id.toUpperString());
    if (accountsDiffer || normalized != storedAccounts) persistCollapsedAccounts();
    if (containersDiffer) persistCollapsedContainers();
    if (accountsDiffer || containersDiffer) rebuild();
}

void SidebarModel::persistCollapsedAccounts() {
    std::set<std::string> texts;
    for (const auto& id : collapsedAccounts_)
        texts.insert(id.toUpperString());
    writeStringSet(deps_.defaults.get(), collapsedAccountsKey, texts);
}

void SidebarModel::persistCollapsedContainers() {
    writeStringSet(deps_.defaults.get(), collapsedContainersKey, collapsedContainerKeys_);
}

void SidebarModel::toggleAccountCollapsed(const store::Uuid& accountID) {
    if (!collapsedAccounts_.erase(accountID)) collapsedAccounts_.insert(accountID);
    persistCollapsedAccounts();
    rebuild();
}

void SidebarModel::setContainerCollapsed(const std::string& key, bool collapsed) {
    const bool changed =
        collapsed ? collapsedContainerKeys_.insert(key).second : collapsedContainerKeys_.erase(key) > 0;
    if (!changed) return;
    persistCollapsedContainers();
    rebuild();
}

// ---- menus -----------------------------------------------------------------

bool SidebarModel::runtimeAvailable() const { return deps_.appState && deps_.appState->mailRuntime(); }

bool SidebarModel::usable(const model::Mailbox& mailbox) const {
    const auto account = mailbox.account();
    return account && account->isEnabled() && deps_.appState;
}

std::vector<SidebarMenuItem> SidebarModel::menu(const SidebarRow& row) const {
    std::vector<SidebarMenuItem> items;
    // The header's button is in its menu too, for the keyboard.
    if (row.accessory)
        items.push_back(SidebarMenuItem(row.accessory->action, row.accessory->help, row.accessory->symbol));
    if (!row.objectID) return items;
    const bool stateAvailable = deps_.appState != nullptr;
    if (row.kind == Kind::smartFolder) {
        items.push_back(SidebarMenuItem(SidebarAction::editSmartFolder, text("Edit Smart Mailbox…"), ""));
        items.push_back(
            SidebarMenuItem(SidebarAction::deleteSmartFolder, text("Delete Smart Mailbox"), "trash", true, true, true));
    } else if (row.kind == Kind::account) {
        const auto account = accountWithID(*row.objectID);
        if (!account) return items;
        items.push_back(SidebarMenuItem(SidebarAction::accountSettings, text("Account Settings…"), "gearshape"));
        if (!account->isLocalArchive()) {
            const bool enabled = account->isEnabled() && stateAvailable;
            items.push_back(SidebarMenuItem(SidebarAction::newMailbox, text("New Mailbox…"), "folder.badge.plus",
                                            enabled, false, true));
            items.push_back(SidebarMenuItem(SidebarAction::syncNow, text("Sync Now"), "arrow.clockwise", enabled));
        }
        if (account->isEnabled()) {
            items.push_back(
                SidebarMenuItem(SidebarAction::disableAccount, text("Disable Account"), "pause.circle", true));
        } else {
            items.push_back(SidebarMenuItem(SidebarAction::enableAccount, text("Enable Account"), "checkmark.circle",
                                            stateAvailable));
        }
    } else if (row.kind == Kind::mailbox) {
        const auto mailbox = mailboxWithID(*row.objectID);
        if (!mailbox) return items;
        const bool isUsable = usable(*mailbox);
        items.push_back(SidebarMenuItem(SidebarAction::markAllAsRead, text("Mark All as Read"), "envelope.open",
                                        mailbox->unreadCount() != 0 && isUsable));
        const auto account = mailbox->account();
        if (!account || account->isLocalArchive()) return items;
        items.push_back(
            SidebarMenuItem(SidebarAction::refresh, text("Refresh"), "arrow.clockwise", isUsable, false, true));
        items.push_back(
            SidebarMenuItem(SidebarAction::newSubfolder, text("New Subfolder…"), "folder.badge.plus", isUsable));
        const bool regular = isRegular(*mailbox);
        if (regular)
            items.push_back(SidebarMenuItem(SidebarAction::rename, text("Rename Mailbox…"), "pencil", isUsable));
        if (const auto subscribed = mailbox->isSubscribedRaw()) {
            items.push_back(
                *subscribed ? SidebarMenuItem(SidebarAction::unsubscribe, text("Unsubscribe"), "star.slash", isUsable)
                            : SidebarMenuItem(SidebarAction::subscribe, text("Subscribe"), "star", isUsable));
        }
        if (regular)
            items.push_back(
                SidebarMenuItem(SidebarAction::deleteMailbox, text("Delete Mailbox…"), "trash", isUsable, true, true));
    }
    return items;
}

void SidebarModel::requestNewSmartMailbox() {
    editingSmartFolder.reset();
    emit smartMailboxEditorRequested();
}

void SidebarModel::presentError(const char* key, const char* title, std::exception_ptr error) {
    if (deps_.appState) deps_.appState->presentError(Localization::text(key, title), errorDescription(error));
}

template <typename Work>
void SidebarModel::startTask(const char* errorKey, const char* errorTitle, Work work) {
    foundation::spawnTask(deps_.mainExecutor,
                          [](Work work, std::shared_ptr<bool> alive, SidebarModel* self, const char* key,
                             const char* title) -> asio::awaitable<void> {
                              std::exception_ptr error;
                              try {
                                  co_await work();
                              } catch (...) {
                                  error = std::current_exception();
                              }
                              if (error && *alive) self->presentError(key, title, error);
                          }(std::move(work), alive_, this, errorKey, errorTitle));
}

void SidebarModel::perform(SidebarAction action, const SidebarRow& row) {
    if (action == SidebarAction::newSmartFolder) {
        requestNewSmartMailbox();
        return;
    }
    if (!row.objectID) return;
    const auto id = *row.objectID;
    const auto coordinator = [this] { return deps_.appState->mailRuntime()->coordinator(); };
    switch (action) {
    case SidebarAction::newSmartFolder: return; // needs no row, handled above
    case SidebarAction::editSmartFolder:
        if ((editingSmartFolder = smartFolderWithID(id))) emit smartMailboxEditorRequested();
        return;
    case SidebarAction::deleteSmartFolder:
        if ((smartFolderPendingDeletion = smartFolderWithID(id))) emit smartFolderDeletionRequested();
        return;
    case SidebarAction::accountSettings: emit accountSettingsRequested(id); return;
    case SidebarAction::newMailbox:
        if (const auto account = accountWithID(id)) {
            mailboxEditorRequest = MailboxEditorRequest(MailboxEditorRequest::Create{*account, std::nullopt});
            emit mailboxEditorRequested();
        }
        return;
    case SidebarAction::syncNow:
        if (const auto account = accountWithID(id); account && account->isEnabled() && runtimeAvailable()) {
            startTask("sidebar.error.account_not_synced", "Account Not Synced",
                      [c = coordinator(), a = *account]() -> asio::awaitable<void> {
                          co_await c->syncAccount(a, services::SyncMode::full);
                      });
        }
        return;
    case SidebarAction::disableAccount:
    case SidebarAction::enableAccount:
        if (const auto account = accountWithID(id)) setAccountEnabled(action == SidebarAction::enableAccount, *account);
        return;
    default: break;
    }

    const auto mailbox = mailboxWithID(id);
    if (!mailbox) return;
    switch (action) {
    case SidebarAction::markAllAsRead: markAllAsRead(*mailbox); return;
    case SidebarAction::refresh:
        if (const auto account = mailbox->account(); runtimeAvailable() && account && account->isEnabled()) {
            startTask("sidebar.error.mailbox_not_refreshed", "Mailbox Not Refreshed",
                      [c = coordinator(), a = *account]() -> asio::awaitable<void> {
                          co_await c->syncAccount(a, services::SyncMode::full);
                      });
        }
        return;
    case SidebarAction::newSubfolder:
        if (const auto account = mailbox->account()) {
            mailboxEditorRequest = MailboxEditorRequest(MailboxEditorRequest::Create{*account, *mailbox});
            emit mailboxEditorRequested();
        }
        return;
    case SidebarAction::rename:
        mailboxEditorRequest = MailboxEditorRequest(MailboxEditorRequest::Rename{*mailbox});
        emit mailboxEditorRequested();
        return;
    case SidebarAction::subscribe:
    case SidebarAction::unsubscribe:
        if (runtimeAvailable()) {
            startTask(
                "mailbox.error.subscription.title", "Subscription Not Changed",
                [c = coordinator(), m = *mailbox, on = action == SidebarAction::subscribe]() -> asio::awaitable<void> {
                    co_await c->mailboxes().setMailboxSubscribed(on, m);
                });
        }
        return;
    case SidebarAction::deleteMailbox:
        mailboxPendingDeletion = *mailbox;
        emit mailboxDeletionRequested();
        return;
    default: return;
    }
}

void SidebarModel::markAllAsRead(model::Mailbox mailbox) {
    const auto account = mailbox.account();
    if (!account || !account->isEnabled()) return;
    std::vector<model::Message> unread;
    for (const auto& message : mailbox.messages())
        if (message.isLive() && !message.isRead()) unread.push_back(message);
    if (unread.empty()) return;
    constexpr auto key = "sidebar.error.messages_not_marked_read";
    constexpr auto title = "Messages Not Marked as Read";
    if (runtimeAvailable()) {
        foundation::spawnTask(
            deps_.mainExecutor,
            [](std::shared_ptr<services::SyncCoordinator> coordinator, std::vector<model::Message> messages,
               std::shared_ptr<bool> alive, SidebarModel* self) -> asio::awaitable<void> {
                std::exception_ptr error;
                try {
                    co_await coordinator->actions().markMessagesRead(std::move(messages));
                } catch (...) {
                    error = std::current_exception();
                }
                if (!error) co_return;
                foundation::Log::category("sidebar")->error("Failed to mark a mailbox as read: {}", errorDescription(error));
                if (*alive) self->presentError(key, title, error);
            }(deps_.appState->mailRuntime()->coordinator(), std::move(unread), alive_, this));
        return;
    }
    try {
        if (!account->isLocalArchive())
            throw services::MailboxLifecycleError(services::MailboxLifecycleError::Case::unavailable);
        store::saveTransactionally(*deps_.viewContext, [&] {
            for (auto& message : unread)
                message.setIsRead(true);
            mailbox.setUnreadCount(0);
        });
    } catch (...) {
        presentError(key, title, std::current_exception());
    }
}

void SidebarModel::setAccountEnabled(bool enabled, model::EmailAccount account) {
    account.setIsEnabled(enabled);
    try {
        deps_.viewContext->save();
    } catch (...) {
        deps_.viewContext->refresh(account.object(), false);
        presentError("sidebar.error.account_setting_not_saved", "Account Setting Not Saved", std::current_exception());
        rebuild();
        return;
    }
    rebuild();
    foundation::spawnTask(
        deps_.mainExecutor,
        [](model::EmailAccount account, bool enabled, std::function<asio::awaitable<void>(store::Uuid)> disconnect,
           std::shared_ptr<services::MailRuntimeController> runtime) -> asio::awaitable<void> {
            if (!account.isLive()) co_return;
            if (!enabled && disconnect) co_await disconnect(account.id());
            if (runtime) co_await runtime->refreshAccounts(false);
        }(account, enabled, deps_.disconnectAccount, deps_.appState ? deps_.appState->mailRuntime() : nullptr));
}

// ---- sheets and confirmations ----------------------------------------------

MailboxNameEditorModel::Action SidebarModel::editorAction(const MailboxEditorRequest& request) {
    if (const auto* create = std::get_if<MailboxEditorRequest::Create>(&request.kind)) {
        return [this, alive = alive_, account = create->account, parent = create->parent](std::string name) {
            if (!*alive) throw services::MailboxLifecycleError(services::MailboxLifecycleError::Case::unavailable);
            return performMailboxCreation(std::move(name), account, parent);
        };
    }
    return [this, alive = alive_,
            mailbox = std::get<MailboxEditorRequest::Rename>(request.kind).mailbox](std::string name) {
        if (!*alive) throw services::MailboxLifecycleError(services::MailboxLifecycleError::Case::unavailable);
        return performMailboxRename(std::move(name), mailbox);
    };
}

asio::awaitable<void> SidebarModel::performMailboxCreation(std::string name, model::EmailAccount account,
                                                           std::optional<model::Mailbox> parent) {
    if (!runtimeAvailable()) throw services::MailboxLifecycleError(services::MailboxLifecycleError::Case::unavailable);
    const auto coordinator = deps_.appState->mailRuntime()->coordinator();
    co_await coordinator->mailboxes().createMailbox(std::move(name), std::move(account), std::move(parent));
}

asio::awaitable<void> SidebarModel::performMailboxRename(std::string name, model::Mailbox mailbox) {
    if (!runtimeAvailable()) throw services::MailboxLifecycleError(services::MailboxLifecycleError::Case::unavailable);
    const auto coordinator = deps_.appState->mailRuntime()->coordinator();
    co_await coordinator->mailboxes().renameMailbox(std::move(mailbox), std::move(name));
}

void SidebarModel::deleteConfirmedMailbox(model::Mailbox mailbox) {
    if (!runtimeAvailable() || !mailbox.isLive()) return;
    auto* state = deps_.appState;
    const auto id = mailbox.id();
    const bool wasSelected = sameObject(state->selectedMailbox(), mailbox);
    if (wasSelected) {
        state->setSelectedMailbox(std::nullopt);
        state->setSelectedAccount(std::nullopt);
        setSelection(std::nullopt);
    }
    foundation::spawnTask(deps_.mainExecutor,
                          [](std::shared_ptr<services::SyncCoordinator> coordinator, model::Mailbox mailbox,
                             store::Uuid id, bool wasSelected, std::shared_ptr<bool> alive,
                             SidebarModel* self) -> asio::awaitable<void> {
                              std::exception_ptr error;
                              try {
                                  co_await coordinator->mailboxes().deleteMailbox(mailbox);
                              } catch (...) {
                                  error = std::current_exception();
                              }
                              if (!error || !*alive) co_return;
                              auto* state = self->deps_.appState;
                              if (wasSelected && !self->selection_ && !state->selectedMailbox() &&
                                  !state->selectedSmartFolder() && !state->showUnifiedInbox() && mailbox.isLive()) {
                                  state->setSelectedMailbox(mailbox);
                                  state->setSelectedAccount(mailbox.account());
                                  self->setSelection(SidebarSelection::mailbox(id));
                              }
                              self->presentError("mailbox.error.not_deleted.title", "Mailbox Not Deleted", error);
                          }(state->mailRuntime()->coordinator(), mailbox, id, wasSelected, alive_, this));
}

void SidebarModel::deleteConfirmedSmartFolder(model::SmartFolder folder) {
    auto* state = deps_.appState;
    const bool wasSelected = state && sameObject(state->selectedSmartFolder(), folder);
    const auto previous = selection_;
    if (wasSelected) {
        state->setSelectedSmartFolder(std::nullopt);
        setSelection(std::nullopt);
    }
    try {
        store::saveTransactionally(*deps_.viewContext, [&] { deps_.viewContext->deleteObject(folder.object()); });
    } catch (...) {
        const auto error = std::current_exception();
        if (wasSelected && folder.object().context() == deps_.viewContext.get() && !folder.object().isDeleted()) {
            state->setSelectedSmartFolder(folder);
            setSelection(previous);
        }
        presentError("sidebar.error.smart_mailbox_not_deleted", "Smart Mailbox Not Deleted", error);
        return;
    }
    reload();
}

std::string SidebarModel::mailboxDeletionMessage(const model::Mailbox& mailbox) {
    return Localization::format(
        "mailbox.delete.confirmation",
        "This permanently deletes “%@” and the messages it contains from the mail server. This cannot be undone.",
        {model::MailboxHierarchy::leafDisplayName(mailbox.path(), mailbox.delimiter(), mailbox.name())});
}

std::string SidebarModel::deleteButtonTitle(const std::string& name) {
    return Localization::format("Delete “%@”", "Delete “%@”", {name});
}

} // namespace varek::viewmodels
