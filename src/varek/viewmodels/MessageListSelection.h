#pragma once
// The mailbox list's rows as the reading list sees them (one per message,
// or one per conversation while threaded), and the list's side of the shared
// selection: what a click, a thread row or a threading switch selects, the
// selection kept valid when the rows reload, the row to scroll to, the next
// page once the last row shows, and the rows published as the window's
// active reading surface while the list is on screen. The selection itself
// lives in AppState; nothing here keeps a copy. Main thread only.

// Before any Qt header (AppState.h includes the task headers first).
#include "varek/foundation/Observable.h"
#include "varek/model/compose/ComposeRequest.h"
#include "varek/model/threading/MessageThread.h"
#include "varek/viewmodels/AppState.h"
#include "varek/viewmodels/MessageFilter.h"
#include "varek/viewmodels/ReadingListRow.h"

#include <QtCore/QObject>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace varek::viewmodels {

class MessageListModel;

class MessageListSelection : public QObject {
    Q_OBJECT

public:
    struct Actions {
        // A local draft opens in a compose window instead of the reader.
        std::function<void(const model::ComposeRequest&)> openCompose;
        // A draft kept on the server asks whether to continue it.
        std::function<void(const model::Message&)> continueServerDraft;
        // The view brings this row into sight.
        std::function<void(const ReadingRowID&)> scrollToRow;
    };

    // Without a state the selection lives in a private one.
    MessageListSelection(MessageListModel& list, AppState* state, Actions actions, QObject* parent = nullptr);
    ~MessageListSelection() override;

    AppState& state() { return *state_; }
    const AppState& state() const { return *state_; }

    const std::vector<model::Message>& messages() const;
    // Built while threaded, in the threading order; empty otherwise.
    const std::vector<model::MessageThread>& threads() const { return threads_; }
    const std::vector<ReadingListRow>& rows() const { return rows_; }
    bool isThreaded() const;
    // Threads while threaded, else messages.
    std::int64_t count() const;
    MessageListFilterToolbar toolbar() const;
    // Why the last load failed, while it stands.
    std::optional<std::string> loadError() const;
    void retry();

    // The threaded list's single selection, by thread key.
    std::optional<std::string> selectedThreadKey() const;
    void setSelectedThreadKey(const std::optional<std::string>& key);
    void selectThread(const model::MessageThread& thread);
    // The flat list's multi-selection as the user left it.
    void setSelectedMessageIDs(std::set<store::Uuid> ids);
    void clearSelection();
    // True, and the draft opened or offered, when `message` is a draft that
    // the actions can open.
    bool openDraftInsteadOfSelecting(const model::Message& message);
    static bool isLocalDraft(const model::Message& message);

    // The column came on screen or left it.
    void appear();
    void disappear();
    bool isShown() const { return shown_; }
    // The rows now on screen; the last row coming on asks for the next page.
    void setVisibleRows(std::unordered_set<ReadingRowID> visible);
    const std::unordered_set<ReadingRowID>& visibleReadingRows() const { return visibleReadingRows_; }
    // The row the list scrolls to for the message; none when it is on
    // screen already or no row holds it.
    std::optional<ReadingRowID> rowToScrollTo(const model::Message& message) const;

signals:
    void rowsChanged();
    void loadErrorChanged();

private:
    void messagesChanged();
    void threadingChanged();
    void selectedMessageChanged();
    void rebuildRows();
    void publish();
    void reconcileSelection();
    void followSelectedMessage(const model::Message& message);
    void scrollToSelectedRow(const model::Message& message);
    std::optional<model::Message> loadedMessage(const store::Uuid& id) const;
    const model::MessageThread* threadHolding(const store::Uuid& messageID) const;

    MessageListModel& list_;
    std::unique_ptr<AppState> ownState_;
    AppState* state_;
    Actions actions_;
    std::vector<model::MessageThread> threads_;
    std::vector<ReadingListRow> rows_;
    std::unordered_set<ReadingRowID> visibleReadingRows_;
    bool shown_ = false;
    bool threaded_ = false;
    // A selection this list makes itself is not followed again.
    bool selecting_ = false;
    std::vector<foundation::ObservationSubscription> subscriptions_;
};

} // namespace varek::viewmodels
