#pragma once
// The sidebar: favourites (unified inbox, outbox), smart mailboxes and one
// mailbox tree per account, as rows of plain text; the selection kept in step
// with the application state both ways and repaired when the store changes;
// folded accounts and groups kept in the user defaults; the context menus and
// the mailbox work they start through the sync coordinator. Main thread only.

// Before any Qt header: Qt's `emit` macro would break the task headers.
#include "varek/foundation/Task.h"
#include "varek/viewmodels/AppState.h"
#include "varek/viewmodels/MailboxNameEditorModel.h"

#include <QtCore/QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace varek::platform {
class UserDefaults;
}

namespace varek::viewmodels {

// Named colours of the desktop's palette roles and accents; never RGB here.
enum class SidebarTint { primary, secondary, accent, blue, orange, green, red, brown, purple };

enum class SidebarAction {
    newSmartFolder,
    editSmartFolder,
    deleteSmartFolder,
    accountSettings,
    newMailbox,
    syncNow,
    disableAccount,
    enableAccount,
    markAllAsRead,
    refresh,
    newSubfolder,
    rename,
    subscribe,
    unsubscribe,
    deleteMailbox,
};

// A button at the trailing edge of a section header.
struct SidebarAccessory {
    SidebarAction action;
    std::string symbol;
    std::string help; // also its accessible name
    std::string identifier;
};

struct SidebarRow {
    enum class Kind { section, unifiedInbox, outbox, smartFolder, account, mailbox, group };

    Kind kind = Kind::section;
    // Shown as plain text: names come from servers and users.
    std::string title;
    std::string subtitle; // an account's address
    std::string symbol;   // a symbol name ("tray", "folder", ...)
    SidebarTint tint = SidebarTint::secondary;
    std::optional<std::int64_t> badge;
    std::string toolTip;
    std::string accessibleName;
    std::string accessibleValue;
    std::optional<SidebarSelection> tag;
    std::optional<store::Uuid> objectID; // the account, mailbox or smart folder
    // Foldable rows: an account's id text, or a tree node's container key.
    std::string foldKey;
    bool isCollapsed = false;
    bool isEnabled = true; // account rows and their mailboxes
    // An account's status symbol ("exclamationmark.triangle.fill" or
    // "pause.circle.fill") with its help text.
    std::string statusSymbol;
    std::string statusHelp;
    std::optional<SidebarAccessory> accessory;
    bool isUpperCased = false; // a section title drawn in capitals
    std::vector<SidebarRow> children;

    bool isFoldable() const { return !foldKey.empty() && !children.empty(); }

    static SidebarRow make(Kind kind, std::string title, std::string symbol = {},
                           SidebarTint tint = SidebarTint::secondary) {
        SidebarRow row;
        row.kind = kind;
        row.title = std::move(title);
        row.symbol = std::move(symbol);
        row.tint = tint;
        return row;
    }
};

struct SidebarMenuItem {
    SidebarMenuItem(SidebarAction action, std::string title, std::string symbol, bool enabled = true,
                    bool destructive = false, bool separatorBefore = false)
        : action(action), title(std::move(title)), symbol(std::move(symbol)), enabled(enabled),
          destructive(destructive), separatorBefore(separatorBefore) {}

    SidebarAction action;
    std::string title;
    std::string symbol; // empty: text only
    bool enabled = true;
    bool destructive = false;
    bool separatorBefore = false;
};

// "<ACCOUNT-UUID>:<delimiter>:<path>", the folding key of a tree node.
std::string mailboxContainerKey(const model::MailboxHierarchyNode& node);

// The sidebar order of mailboxes: by role rank, then name (case-insensitive).
bool sidebarMailboxOrder(const model::Mailbox& a, const model::Mailbox& b);

class SidebarModel : public QObject {
    Q_OBJECT

public:
    static constexpr const char* collapsedAccountsKey = "sidebar.collapsedAccountIDs.v1";
    static constexpr const char* collapsedContainersKey = "sidebar.collapsedMailboxContainers.v1";

    struct Dependencies {
        AppState* appState = nullptr; // none: every action that needs it does nothing
        std::shared_ptr<store::ObjectContext> viewContext;
        std::shared_ptr<platform::UserDefaults> defaults;
        asio::any_io_executor mainExecutor;
        // Drops the cached connections of a disabled account.
        std::function<asio::awaitable<void>(store::Uuid)> disconnectAccount;
    };

    explicit SidebarModel(Dependencies dependencies, QObject* parent = nullptr);
    ~SidebarModel() override;

    // The main window's accounts, in its order.
    void setAccounts(std::vector<model::EmailAccount> accounts);
    const std::vector<model::EmailAccount>& accounts() const { return accounts_; }
    // Fetches smart mailboxes and the outbox again (after a store change).
    void reload();
    // The same with the window's accounts replaced: one rebuild, where
    // setAccounts and then reload would build every row twice.
    void reloadWith(std::vector<model::EmailAccount> accounts);
    // The view came on screen: folded state, selection, default selection.
    void appear();

    const std::vector<SidebarRow>& rows() const { return rows_; }
    const std::optional<SidebarSelection>& selection() const { return selection_; }
    // A click in the list (or none).
    void select(std::optional<SidebarSelection> selection);

    void setUnifiedInboxUnreadCount(std::int64_t count);
    std::int64_t unifiedInboxUnreadCount() const { return unifiedInboxUnreadCount_; }
    std::int64_t outboxCount() const { return outboxCount_; }

    const std::set<store::Uuid>& collapsedAccounts() const { return collapsedAccounts_; }
    const std::set<std::string>& collapsedContainerKeys() const { return collapsedContainerKeys_; }
    void toggleAccountCollapsed(const store::Uuid& accountID);
    void setContainerCollapsed(const std::string& key, bool collapsed);

    std::vector<SidebarMenuItem> menu(const SidebarRow& row) const;
    void perform(SidebarAction action, const SidebarRow& row);

    // What the menus asked for; the view presents it and clears it.
    std::optional<MailboxEditorRequest> mailboxEditorRequest;
    std::optional<model::Mailbox> mailboxPendingDeletion;
    std::optional<model::SmartFolder> smartFolderPendingDeletion;
    // For the editor: the folder to edit, or none for a new one.
    std::optional<model::SmartFolder> editingSmartFolder;

    // The sheet's action for a request: create or rename through the
    // coordinator; "unavailable" without a runtime.
    MailboxNameEditorModel::Action editorAction(const MailboxEditorRequest& request);
    asio::awaitable<void> performMailboxCreation(std::string name, model::EmailAccount account,
                                                 std::optional<model::Mailbox> parent);
    asio::awaitable<void> performMailboxRename(std::string name, model::Mailbox mailbox);
    void deleteConfirmedMailbox(model::Mailbox mailbox);
    void deleteConfirmedSmartFolder(model::SmartFolder folder);
    // The confirmations' texts.
    static std::string mailboxDeletionMessage(const model::Mailbox& mailbox);
    static std::string deleteButtonTitle(const std::string& name);

    // Lookups by id among the shown objects.
    std::optional<model::Mailbox> mailboxWithID(const store::Uuid& id) const;
    std::optional<model::EmailAccount> accountWithID(const store::Uuid& id) const;
    std::optional<model::SmartFolder> smartFolderWithID(const store::Uuid& id) const;

signals:
    void rowsChanged();
    void selectionChanged();
    void unifiedInboxUnreadCountChanged();
    void accountSetupRequested();
    void accountSettingsRequested(store::Uuid accountID);
    void smartMailboxEditorRequested();
    void smartFolderDeletionRequested();
    void mailboxEditorRequested();
    void mailboxDeletionRequested();

public:
    // The bottom bar's add button and the empty state's.
    void requestAccountSetup() { emit accountSetupRequested(); }
    void requestNewSmartMailbox();

private:
    void rebuild();
    SidebarRow accountSection(const model::EmailAccount& account) const;
    SidebarRow treeRow(const model::MailboxHierarchyNode& node,
                       const std::map<store::Uuid, model::Mailbox>& mailboxesByID, bool accountEnabled) const;
    SidebarRow mailboxRow(const model::Mailbox& mailbox) const;
    void applySelectionToAppState();
    void deriveSelectionFromAppState();
    void repairAfterStoreChange();
    void selectDefaultMailbox();
    void restoreCollapsedState();
    void persistCollapsedAccounts();
    void persistCollapsedContainers();
    void setSelection(std::optional<SidebarSelection> selection);
    bool runtimeAvailable() const;
    bool usable(const model::Mailbox& mailbox) const;
    void presentError(const char* key, const char* title, std::exception_ptr error);
    template <typename Work>
    void startTask(const char* errorKey, const char* errorTitle, Work work);
    void markAllAsRead(model::Mailbox mailbox);
    void setAccountEnabled(bool enabled, model::EmailAccount account);

    struct IDs {
        std::vector<store::Uuid> accounts, mailboxes, smartFolders;
        bool operator==(const IDs&) const = default;
    };
    IDs currentIDs() const;

    Dependencies deps_;
    std::vector<model::EmailAccount> accounts_;
    std::vector<model::SmartFolder> smartFolders_;
    std::int64_t outboxCount_ = 0;
    std::int64_t unifiedInboxUnreadCount_ = 0;
    std::vector<SidebarRow> rows_;
    std::optional<SidebarSelection> selection_;
    std::set<store::Uuid> collapsedAccounts_;
    std::set<std::string> collapsedContainerKeys_;
    std::optional<IDs> lastIDs_;
    // Set while a selection is written into the application state, whose
    // signals would otherwise derive the selection from half of it.
    bool applying_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace varek::viewmodels
