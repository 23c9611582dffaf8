#pragma once
// The middle column's state when a mailbox is selected: which mailbox, the
// quick filter, the sort direction and threading choice, and the rows,
// through a MessageListDataSource. It builds the store predicate (bound
// parameters only: the search text is a value, never SQL), reloads one page
// on every change of mailbox, filter or sort, 300 ms after the last change
// of search input, and re-runs the query at the depth loaded every 30 s of
// boot time, so that a message whose snooze ends shows up. Main thread only.

// Before any Qt header (AppState.h includes the task headers first).
#include "varek/foundation/Observable.h"
#include "varek/foundation/Task.h"
#include "varek/model/entities/Mailbox.h"
#include "varek/services/search/MailSearchValues.h"
#include "varek/viewmodels/AppState.h"
#include "varek/viewmodels/MailSearchPresentationSession.h"
#include "varek/viewmodels/MessageFilter.h"
#include "varek/viewmodels/MessageListDataSource.h"

#include <QtCore/QObject>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace varek::platform {
class UserDefaults;
}

namespace varek::services {
class SyncCoordinator;
}

namespace varek::viewmodels {

class MessageListModel : public QObject {
    Q_OBJECT

public:
    using SearchSession =
        MailSearchPresentationSession<services::MailSearchRequestIdentity, services::MailSearchCursor>;

    static constexpr int pageSize = 100;
    static constexpr std::chrono::milliseconds searchDebounce{300};
    static constexpr std::chrono::seconds refreshInterval{30};
    static constexpr std::string_view threadedViewKey = "threadedViewEnabled";

    struct Dependencies {
        AppState* appState = nullptr; // none: no search scope, no runtime
        std::shared_ptr<store::ObjectContext> modelContext;
        asio::any_io_executor blockingExecutor;
        asio::any_io_executor mainExecutor;
        std::shared_ptr<platform::UserDefaults> defaults; // none: threading is not remembered
        MessageListDataSource::FetchFunction fetchMessages = MessageListDataSource::defaultFetch();
    };

    explicit MessageListModel(Dependencies dependencies, QObject* parent = nullptr);
    ~MessageListModel() override;

    MessageListDataSource& dataSource() { return dataSource_; }
    const MessageListDataSource& dataSource() const { return dataSource_; }

    // The listed mailbox; a new one reloads and restarts the refresh, none
    // stops both and leaves the rows as they are.
    const std::optional<model::Mailbox>& mailbox() const { return mailbox_; }
    void setMailbox(std::optional<model::Mailbox> mailbox);

    const foundation::Observable<MessageFilter>& filter() const { return filter_; }
    void setFilter(MessageFilter filter);
    const foundation::Observable<bool>& sortNewestFirst() const { return sortNewestFirst_; }
    void setSortNewestFirst(bool newestFirst);
    // Remembered across restarts; grouping itself happens after fetching.
    const foundation::Observable<bool>& threadedViewEnabled() const { return threadedViewEnabled_; }
    void setThreadedViewEnabled(bool enabled);

    // The control strip's values for the rows shown.
    MessageListFilterToolbar toolbar(std::int64_t rowCount) const;
    bool showsSearchLocationPicker() const;

    SearchSession& serverSearchSession() { return serverSearchSession_; }
    const store::Uuid& readingSurfaceID() const { return readingSurfaceID_; }

    // Called at the end of a reload that may start a server search; the
    // server search is wired in here.
    std::function<void()> startServerSearchIfNeeded;

    // Back to one page under the current criteria.
    void reloadMessages(bool serverSearch);
    store::Predicate makeFetchPredicate() const;
    std::vector<store::SortDescriptor> sortDescriptors() const;
    services::MailSearchRequestIdentity searchRequestIdentity() const;
    // Any change of search text, field scope or location scope.
    void searchInputsChanged();
    bool hasPendingSearchReload() const { return searchAlarm_ != nullptr; }
    bool isRefreshing() const { return refreshTask_.has_value(); }
    // The list goes away: pending search work is dropped.
    void tearDown();

    // The running sync coordinator for the list's actions; throws
    // MailListActionSupport::Unavailable while there is none.
    std::shared_ptr<services::SyncCoordinator> requireSyncCoordinator() const;

    // The placeholder shown without a mailbox.
    static std::string noMailboxTitle();
    static std::string noMailboxDescription();

private:
    static asio::awaitable<void> refreshPeriodically(std::shared_ptr<bool> alive, MessageListModel* self);

    std::string searchText() const;
    model::SearchScope searchScope() const;
    model::MailSearchLocationScope searchLocationScope() const;
    // The stored mailboxes a search may cover; none when they cannot be read.
    std::vector<model::Mailbox> fetchSearchMailboxes() const;
    std::vector<services::MailSearchTarget> searchTargets(const std::vector<model::Mailbox>& mailboxes) const;
    void cancelSearchReload();
    void stopRefresh();
    void resetSearch();

    AppState* appState_;
    std::shared_ptr<store::ObjectContext> context_;
    asio::any_io_executor mainExecutor_;
    std::shared_ptr<platform::UserDefaults> defaults_;
    MessageListDataSource dataSource_;

    std::optional<model::Mailbox> mailbox_;
    foundation::Observable<MessageFilter> filter_{MessageFilter::all};
    foundation::Observable<bool> sortNewestFirst_{true};
    foundation::Observable<bool> threadedViewEnabled_{false};
    SearchSession serverSearchSession_;
    store::Uuid readingSurfaceID_ = store::Uuid::random();

    std::shared_ptr<foundation::ClockAlarm> searchAlarm_;
    std::uint64_t searchGeneration_ = 0; // a wake-up of an older alarm does nothing
    std::optional<foundation::Task<void>> refreshTask_;
    std::vector<QMetaObject::Connection> connections_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace varek::viewmodels
