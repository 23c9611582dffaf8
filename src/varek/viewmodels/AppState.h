#pragma once
// The one user-interface state every window shares: what the sidebar and the
// lists have selected, the search field, focus and command requests, the
// application-wide error, and the attached mail runtime. Main thread only.
// Every signal fires only when its value really changed, except
// presentedErrorChanged and mailRuntimeChanged, which fire on every write.

// Before any Qt header: Qt's `emit` macro would break the task headers that
// files including this one may need after it.
#include "varek/foundation/Task.h"
#include "varek/model/actions/MessageRelocationAvailability.h"
#include "varek/model/entities/EmailAccount.h"
#include "varek/model/entities/Mailbox.h"
#include "varek/model/entities/Message.h"
#include "varek/model/rules/SmartFolder.h"
#include "varek/model/search/SearchScope.h"
#include "varek/viewmodels/ReadingNavigation.h"

#include <QtCore/QObject>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace varek::services {
class MailRuntimeController;
}

namespace varek::viewmodels {

struct SidebarSelection {
    enum class Kind { unifiedInbox, outbox, smartFolder, mailbox };

    Kind kind = Kind::unifiedInbox;
    store::Uuid id; // smart folder and mailbox only

    static SidebarSelection unifiedInbox() { return {Kind::unifiedInbox, {}}; }
    static SidebarSelection outbox() { return {Kind::outbox, {}}; }
    static SidebarSelection smartFolder(const store::Uuid& id) { return {Kind::smartFolder, id}; }
    static SidebarSelection mailbox(const store::Uuid& id) { return {Kind::mailbox, id}; }

    friend bool operator==(const SidebarSelection& a, const SidebarSelection& b) {
        const bool carriesID = a.kind == Kind::smartFolder || a.kind == Kind::mailbox;
        return a.kind == b.kind && (!carriesID || a.id == b.id);
    }
};

enum class AppFocusArea { sidebar, list, detail };

enum class MailCommand {
    syncAll,
    nextMessage,
    previousMessage,
    nextUnread,
    toggleFlag,
    archive,
    remove,
    exportMessages,
    print
};

struct MailCommandRequest {
    store::Uuid id;
    MailCommand command = MailCommand::syncAll;

    static MailCommandRequest make(MailCommand command) { return {store::Uuid::random(), command}; }
    bool operator==(const MailCommandRequest&) const = default;
};

// One failure shown in the application-wide alert; a new id per error.
struct PresentedAppError {
    store::Uuid id;
    std::string title;
    std::string message;
    std::optional<std::string> actionTitle;
    std::function<void()> action;

    // A retry button only when both its title and its action are there.
    bool offersAction() const { return actionTitle.has_value() && static_cast<bool>(action); }
};

class AppState : public QObject {
    Q_OBJECT

public:
    explicit AppState(QObject* parent = nullptr);
    ~AppState() override;

    // Sidebar
    const std::optional<SidebarSelection>& sidebarSelection() const { return sidebarSelection_; }
    void setSidebarSelection(std::optional<SidebarSelection> value);
    bool showUnifiedInbox() const { return showUnifiedInbox_; }
    void setShowUnifiedInbox(bool value);

    // Guarded selections: a stored object that is no longer live reads as
    // none, and assigning one that is not live stores none.
    std::optional<model::EmailAccount> selectedAccount() const;
    void setSelectedAccount(std::optional<model::EmailAccount> value);
    std::optional<model::Mailbox> selectedMailbox() const;
    void setSelectedMailbox(std::optional<model::Mailbox> value);
    std::optional<model::SmartFolder> selectedSmartFolder() const;
    void setSelectedSmartFolder(std::optional<model::SmartFolder> value);

    // Messages: one, a thread (S == T) or several.
    std::optional<model::Message> selectedMessage() const;
    void setSelectedMessage(std::optional<model::Message> value);
    const std::optional<store::ObjectId>& selectedMessageObjectID() const { return selectedMessageObjectID_; }
    const std::set<store::Uuid>& selectedMessageIDs() const { return selectedMessageIDs_; }
    void setSelectedMessageIDs(std::set<store::Uuid> value);
    const std::set<store::Uuid>& selectedThreadMessageIDs() const { return selectedThreadMessageIDs_; }
    model::MessageRelocationAvailability selectedThreadArchiveAvailability() const {
        return selectedThreadArchiveAvailability_;
    }
    bool selectedThreadCanDelete() const { return selectedThreadCanDelete_; }
    void selectSingleMessage(std::optional<model::Message> message);
    void selectThread(const model::Message& primary, const std::vector<model::Message>& messages);
    void clearThreadSelection();
    void reconcileThreadSelection();
    bool isThreadSelectionActive() const;
    int selectedMessageCount() const;
    void revalidateSelection(store::ObjectContext& context);
    static std::optional<model::Message> resolveSelectedMessage(const std::optional<store::ObjectId>& id,
                                                                store::ObjectContext& context);
    bool canRespondToSelection() const;
    bool canArchiveSelection() const;
    bool canDeleteSelection() const;

    const std::optional<store::Uuid>& selectedOutboxItemID() const { return selectedOutboxItemID_; }
    void setSelectedOutboxItemID(std::optional<store::Uuid> value);

    // The list on screen publishes its rows and the messages behind them
    // under its own id; the last to publish owns the surface, and only its
    // own withdrawal clears it. The reading commands step through its rows.
    void updateActiveReadingSurface(const store::Uuid& surfaceID, std::vector<ReadingListRow> rows,
                                    const std::vector<model::Message>& messages);
    void deactivateReadingSurface(const store::Uuid& surfaceID);
    std::optional<store::Uuid> activeReadingSurfaceID() const;
    const ReadingNavigationAvailability& readingNavigationAvailability() const {
        return readingNavigationAvailability_;
    }
    // Whether the main window takes reading shortcuts now (it is the active
    // window and no text field has the focus); set by the main window, and
    // without it no move acts.
    void setReadingShortcutGate(std::function<bool()> gate) { readingShortcutGate_ = std::move(gate); }
    bool readingSurfaceForNavigation() const;
    // One row down, up, or to the next unread row; a thread row selects its
    // whole thread. At either end, or with the gate closed, nothing moves.
    void navigateReading(ReadingNavigationDirection direction);

    // Search
    const std::string& searchText() const { return searchText_; }
    void setSearchText(std::string value);
    model::SearchScope searchScope() const { return searchScope_; }
    void setSearchScope(model::SearchScope value);
    model::MailSearchLocationScope searchLocationScope() const { return searchLocationScope_; }
    void setSearchLocationScope(model::MailSearchLocationScope value);

    // Requests for the main window
    const std::optional<AppFocusArea>& requestedFocus() const { return requestedFocus_; }
    void setRequestedFocus(std::optional<AppFocusArea> value);
    const std::optional<MailCommandRequest>& mailCommandRequest() const { return mailCommandRequest_; }
    void setMailCommandRequest(std::optional<MailCommandRequest> value);

    // The application-wide alert: a newer error replaces the shown one.
    const std::optional<PresentedAppError>& presentedError() const { return presentedError_; }
    void setPresentedError(std::optional<PresentedAppError> value);
    void presentError(std::string title, std::string message);

    // Accounts
    bool hasMailAccounts() const { return hasMailAccounts_; }
    bool hasNetworkMailAccounts() const { return hasNetworkMailAccounts_; }
    void updateAccountAvailability(const std::vector<model::EmailAccount>& accounts);

    // The running runtime (normal runs whose store loaded); stored and started.
    const std::shared_ptr<services::MailRuntimeController>& mailRuntime() const { return mailRuntime_; }
    void attachMailRuntime(std::shared_ptr<services::MailRuntimeController> runtime);

signals:
    void sidebarSelectionChanged();
    void showUnifiedInboxChanged();
    void selectedAccountChanged();
    void selectedMailboxChanged();
    void selectedSmartFolderChanged();
    void selectedMessageChanged();
    void selectedMessageIDsChanged();
    void selectedThreadChanged();
    void selectedOutboxItemIDChanged();
    void readingNavigationAvailabilityChanged();
    void searchTextChanged();
    void searchScopeChanged();
    void searchLocationScopeChanged();
    void requestedFocusChanged();
    void mailCommandRequestChanged();
    void presentedErrorChanged();
    void accountAvailabilityChanged();
    void mailRuntimeChanged();

private:
    void storeSelectedMessageIDs(std::set<store::Uuid> value);
    void setThreadRecord(std::set<store::Uuid> ids, model::MessageRelocationAvailability archive, bool canDelete);
    void refreshReadingNavigationAvailability();

    struct ActiveReadingSurface {
        store::Uuid id;
        std::vector<ReadingListRow> rows;
        std::unordered_map<store::Uuid, model::Message> messagesByID;
    };
    void selectReadingRow(const ReadingListRow& row, const ActiveReadingSurface& surface);

    std::optional<SidebarSelection> sidebarSelection_;
    bool showUnifiedInbox_ = false;
    std::optional<model::EmailAccount> storedSelectedAccount_;
    std::optional<model::Mailbox> storedSelectedMailbox_;
    std::optional<model::SmartFolder> storedSelectedSmartFolder_;
    std::optional<model::Message> storedSelectedMessage_;
    std::optional<store::ObjectId> selectedMessageObjectID_;
    std::set<store::Uuid> selectedThreadMessageIDs_;
    model::MessageRelocationAvailability selectedThreadArchiveAvailability_ =
        model::MessageRelocationAvailability::sourceUnavailable;
    bool selectedThreadCanDelete_ = false;
    std::set<store::Uuid> selectedMessageIDs_;
    std::optional<store::Uuid> selectedOutboxItemID_;
    std::optional<ActiveReadingSurface> activeReadingSurface_;
    std::function<bool()> readingShortcutGate_;
    ReadingNavigationAvailability readingNavigationAvailability_;
    std::string searchText_;
    model::SearchScope searchScope_ = model::SearchScope::all;
    model::MailSearchLocationScope searchLocationScope_ = model::MailSearchLocationScope::currentMailbox;
    std::optional<AppFocusArea> requestedFocus_;
    std::optional<MailCommandRequest> mailCommandRequest_;
    std::optional<PresentedAppError> presentedError_;
    bool hasMailAccounts_ = false;
    bool hasNetworkMailAccounts_ = false;
    std::shared_ptr<services::MailRuntimeController> mailRuntime_;
};

} // namespace varek::viewmodels
