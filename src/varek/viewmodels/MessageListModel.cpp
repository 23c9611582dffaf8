#include "varek/viewmodels/MessageListModel.h"

#include "varek/foundation/Localization.h"
#include "varek/foundation/Log.h"
#include "varek/foundation/UnicodeText.h"
#include "varek/platform/UserDefaults.h"
#include "varek/services/runtime/BootTimeSleep.h"
#include "varek/services/runtime/MailRuntimeController.h"
#include "varek/services/runtime/MailRuntimeListActions.h"
#include "varek/services/search/MailSearchTargets.h"
#include "varek/store/ObjectContext.h"

#include <boost/asio/post.hpp>

#include <unordered_map>

namespace varek::viewmodels {

using store::Predicate;

MessageListModel::MessageListModel(Dependencies dependencies, QObject* parent)
    : QObject(parent), appState_(dependencies.appState), context_(std::move(dependencies.modelContext)),
      mainExecutor_(dependencies.mainExecutor), defaults_(std::move(dependencies.defaults)),
      dataSource_(std::move(dependencies.fetchMessages), std::move(dependencies.blockingExecutor),
                  dependencies.mainExecutor) {
    if (defaults_) {
        try {
            threadedViewEnabled_.set(defaults_->boolean(threadedViewKey).value_or(false));
        } catch (const std::exception& error) {
            foundation::Log::category("message-list")
                ->warn("Could not read the threaded view choice: {}", error.what());
        }
    }
    if (appState_) {
        for (auto signal :
             {&AppState::searchTextChanged, &AppState::searchScopeChanged, &AppState::searchLocationScopeChanged})
            connections_.push_back(connect(appState_, signal, this, [this] { searchInputsChanged(); }));
    }
}

MessageListModel::~MessageListModel() {
    *alive_ = false;
    for (const auto& connection : connections_)
        disconnect(connection);
    cancelSearchReload();
    stopRefresh();
}

std::string MessageListModel::noMailboxTitle() {
    return foundation::Localization::text("Select a Mailbox", "Select a Mailbox");
}

std::string MessageListModel::noMailboxDescription() {
    return foundation::Localization::text("Choose a mailbox from the sidebar to view messages.",
                                          "Choose a mailbox from the sidebar to view messages.");
}

std::string MessageListModel::searchText() const { return appState_ ? appState_->searchText() : std::string(); }

model::SearchScope MessageListModel::searchScope() const {
    return appState_ ? appState_->searchScope() : model::SearchScope::all;
}

model::MailSearchLocationScope MessageListModel::searchLocationScope() const {
    return appState_ ? appState_->searchLocationScope() : model::MailSearchLocationScope::currentMailbox;
}

void MessageListModel::setMailbox(std::optional<model::Mailbox> mailbox) {
    if (mailbox && !mailbox->isLive()) mailbox.reset();
    const bool same = mailbox_ && mailbox && mailbox_->object().objectId() == mailbox->object().objectId();
    if (same || (!mailbox_ && !mailbox)) return;
    mailbox_ = std::move(mailbox);
    stopRefresh();
    if (!mailbox_) return;
    reloadMessages(true);
    refreshTask_ = foundation::spawnTask(mainExecutor_, refreshPeriodically(alive_, this));
}

void MessageListModel::setFilter(MessageFilter filter) {
    if (filter == filter_.peek()) return;
    filter_.set(filter);
    if (mailbox_) reloadMessages(true);
}

void MessageListModel::setSortNewestFirst(bool newestFirst) {
    if (newestFirst == sortNewestFirst_.peek()) return;
    sortNewestFirst_.set(newestFirst);
    if (mailbox_) reloadMessages(true);
}

void MessageListModel::setThreadedViewEnabled(bool enabled) {
    threadedViewEnabled_.set(enabled);
    if (!defaults_) return;
    try {
        defaults_->set(threadedViewKey, enabled);
    } catch (const std::exception& error) {
        foundation::Log::category("message-list")
            ->error("Could not remember the threaded view choice: {}", error.what());
    }
}

MessageListFilterToolbar MessageListModel::toolbar(std::int64_t rowCount) const {
    return {filter_.peek(), sortNewestFirst_.peek(), threadedViewEnabled_.peek(), rowCount};
}

bool MessageListModel::showsSearchLocationPicker() const { return MailSearchLocationPicker::isShown(searchText()); }

std::vector<store::SortDescriptor> MessageListModel::sortDescriptors() const {
    return MessageListDataSource::sortDescriptorsWithIDTieBreaker({{"date", !sortNewestFirst_.peek()}});
}

std::vector<model::Mailbox> MessageListModel::fetchSearchMailboxes() const {
    std::vector<model::Mailbox> mailboxes;
    try {
        for (auto* object : context_->fetch(store::FetchRequest("Mailbox")))
            mailboxes.emplace_back(*object);
    } catch (const std::exception& error) {
        foundation::Log::category("message-list")->error("Could not read the mailboxes to search: {}", error.what());
        mailboxes.clear();
    }
    return mailboxes;
}

std::vector<services::MailSearchTarget>
MessageListModel::searchTargets(const std::vector<model::Mailbox>& mailboxes) const {
    return services::makeSearchTargets(searchLocationScope(), mailbox_, mailboxes, false);
}

services::MailSearchRequestIdentity MessageListModel::searchRequestIdentity() const {
    return services::MailSearchRequestIdentity::make(searchLocationScope(), searchScope(), searchText(),
                                                     searchTargets(fetchSearchMailboxes()));
}

Predicate MessageListModel::makeFetchPredicate() const {
    if (!mailbox_) return Predicate::always(false);
    const auto text = searchText();
    const bool searching = !foundation::trimmingWhitespaceAndNewlines(text).empty();

    // The rows' mailbox as a reference: the list then reads one range of
    // the (mailbox, date, id) index in its order.
    std::vector<store::ObjectId> mailboxes;
    if (!searching) {
        mailboxes.push_back(mailbox_->object().objectId());
    } else {
        const auto stored = fetchSearchMailboxes();
        std::unordered_map<store::Uuid, store::ObjectId> byID;
        for (const auto& row : stored)
            byID.emplace(row.id(), row.object().objectId());
        for (const auto& target : searchTargets(stored))
            if (auto found = byID.find(target.mailboxID); found != byID.end()) mailboxes.push_back(found->second);
    }
    if (mailboxes.empty()) return Predicate::always(false);

    std::vector<Predicate> inMailboxes;
    for (const auto& id : mailboxes)
        inMailboxes.push_back(Predicate::relationshipIs("mailbox", id));
    std::vector<Predicate> clauses;
    clauses.push_back(inMailboxes.size() == 1 ? std::move(inMailboxes.front()) : Predicate::anyOf(inMailboxes));
    clauses.push_back(Predicate::equal("isDeletedFlag", false));
    // A queued delete hides its message at once; a failed one shows it again.
    clauses.push_back(Predicate::isNil("pendingActionRaw") ||
                      Predicate::notEqual("pendingActionRaw", std::string("delete")) ||
                      Predicate::equal("pendingActionStatusRaw", std::string("failed")));
    clauses.push_back(Predicate::isNil("snoozedUntil") ||
                      Predicate::compare("snoozedUntil", Predicate::Op::lessOrEqual, store::now()));
    if (auto clause = filterPredicate(filter_.peek())) clauses.push_back(std::move(*clause));

    std::optional<std::vector<store::Uuid>> resultIDs;
    if (searching && serverSearchSession_.resultToken) {
        if (auto ids = serverSearchSession_.resultMessageIDsMatching(searchRequestIdentity()))
            resultIDs = std::vector<store::Uuid>(ids->begin(), ids->end());
    }
    if (auto search = model::matchPredicate(text, searchScope(), resultIDs, std::nullopt))
        clauses.push_back(std::move(*search));
    return Predicate::allOf(std::move(clauses));
}

void MessageListModel::reloadMessages(bool serverSearch) {
    if (!mailbox_) return;
    // Server results of another request no longer select rows. (Without a
    // search under way there is nothing to compare, and no mailbox to read.)
    if (serverSearchSession_.paging.token) serverSearchSession_.invalidateIfRequestChanged(searchRequestIdentity());
    dataSource_.observe(context_);
    dataSource_.setPredicate(makeFetchPredicate());
    dataSource_.setSortDescriptors(sortDescriptors());
    dataSource_.setPageSize(std::max(pageSize, 1));
    dataSource_.fetch(dataSource_.pageSize(), true);
    if (serverSearch && startServerSearchIfNeeded) startServerSearchIfNeeded();
}

asio::awaitable<void> MessageListModel::refreshPeriodically(std::shared_ptr<bool> alive, MessageListModel* self) {
    for (;;) {
        // Boot time: after a suspend the snooze clause is due at once.
        co_await services::sleepOnBootTime(refreshInterval);
        if (!*alive || !self->mailbox_) co_return;
        self->dataSource_.configure(self->makeFetchPredicate(), self->sortDescriptors());
    }
}

void MessageListModel::stopRefresh() {
    if (refreshTask_) refreshTask_->cancel();
    refreshTask_.reset();
}

void MessageListModel::cancelSearchReload() {
    ++searchGeneration_;
    if (searchAlarm_) searchAlarm_->cancel();
    searchAlarm_.reset();
}

void MessageListModel::resetSearch() {
    cancelSearchReload();
    serverSearchSession_ = SearchSession();
}

void MessageListModel::searchInputsChanged() {
    resetSearch();
    const auto remembered = searchText();
    const auto generation = ++searchGeneration_;
    searchAlarm_ = foundation::Clock::current().schedule(
        searchDebounce, [main = mainExecutor_, alive = alive_, generation, remembered, this] {
            asio::post(main, [alive, generation, remembered, this] {
                if (!*alive || generation != searchGeneration_) return;
                searchAlarm_.reset();
                if (searchText() == remembered) reloadMessages(true);
            });
        });
}

void MessageListModel::tearDown() { resetSearch(); }

std::shared_ptr<services::SyncCoordinator> MessageListModel::requireSyncCoordinator() const {
    if (appState_ && appState_->mailRuntime() && appState_->mailRuntime()->coordinator())
        return appState_->mailRuntime()->coordinator();
    throw services::MailListActionSupport::Unavailable(
        services::MailListActionSupport::Unavailable::Case::synchronization);
}

} // namespace varek::viewmodels
