#include "varek/viewmodels/MessageListSelection.h"

#include "varek/model/entities/Mailbox.h"
#include "varek/services/threading/ThreadingService.h"
#include "varek/viewmodels/MessageListModel.h"

namespace varek::viewmodels {

using services::ThreadingService;

MessageListSelection::MessageListSelection(MessageListModel& list, AppState* state, Actions actions, QObject* parent)
    : QObject(parent), list_(list), ownState_(state ? nullptr : std::make_unique<AppState>()),
      state_(state ? state : ownState_.get()), actions_(std::move(actions)) {
    threaded_ = list_.threadedViewEnabled().peek();
    rebuildRows();
    subscriptions_.push_back(list_.dataSource().messages().subscribe([this] { messagesChanged(); }));
    subscriptions_.push_back(list_.threadedViewEnabled().subscribe([this] { threadingChanged(); }));
    subscriptions_.push_back(list_.dataSource().error().subscribe([this] { emit loadErrorChanged(); }));
    connect(state_, &AppState::selectedMessageChanged, this, &MessageListSelection::selectedMessageChanged);
}

MessageListSelection::~MessageListSelection() {
    if (shown_ && ownState_ == nullptr) state_->deactivateReadingSurface(list_.readingSurfaceID());
}

const std::vector<model::Message>& MessageListSelection::messages() const {
    return list_.dataSource().messages().peek();
}

bool MessageListSelection::isThreaded() const { return threaded_; }

std::int64_t MessageListSelection::count() const {
    return static_cast<std::int64_t>(threaded_ ? threads_.size() : messages().size());
}

MessageListFilterToolbar MessageListSelection::toolbar() const { return list_.toolbar(count()); }

std::optional<std::string> MessageListSelection::loadError() const { return list_.dataSource().error().peek(); }

void MessageListSelection::retry() { list_.reloadMessages(false); }

void MessageListSelection::rebuildRows() {
    threads_.clear();
    if (threaded_) threads_ = ThreadingService::groupIntoThreads(messages());
    rows_ = ReadingListRow::makeRows(messages(), threads_, threaded_);
}

void MessageListSelection::publish() {
    if (shown_) state_->updateActiveReadingSurface(list_.readingSurfaceID(), rows_, messages());
}

void MessageListSelection::appear() {
    shown_ = true;
    publish();
}

void MessageListSelection::disappear() {
    if (!shown_) return;
    shown_ = false;
    visibleReadingRows_.clear();
    state_->deactivateReadingSurface(list_.readingSurfaceID());
}

void MessageListSelection::messagesChanged() {
    rebuildRows();
    publish();
    // Only while the rows, not the empty state, are on screen.
    if (shown_ && count() > 0) reconcileSelection();
    if (shown_) {
        if (const auto selected = state_->selectedMessage()) scrollToSelectedRow(*selected);
    }
    emit rowsChanged();
}

void MessageListSelection::threadingChanged() {
    const bool threaded = list_.threadedViewEnabled().peek();
    if (threaded == threaded_) return;
    threaded_ = threaded;
    rebuildRows();
    publish();
    emit rowsChanged();
    const auto selected = state_->selectedMessage();
    if (threaded) {
        if (const auto* thread = selected ? threadHolding(selected->id()) : nullptr)
            selectThread(*thread);
        else
            clearSelection();
        return;
    }
    if (selected)
        state_->selectSingleMessage(*selected);
    else if (!state_->selectedMessageIDs().empty())
        clearSelection();
}

std::optional<model::Message> MessageListSelection::loadedMessage(const store::Uuid& id) const {
    for (const auto& message : messages()) {
        if (message.isLive() && message.id() == id) return message;
    }
    return std::nullopt;
}

const model::MessageThread* MessageListSelection::threadHolding(const store::Uuid& messageID) const {
    for (const auto& thread : threads_) {
        for (const auto& message : thread.messages) {
            if (message.isLive() && message.id() == messageID) return &thread;
        }
    }
    return nullptr;
}

std::optional<std::string> MessageListSelection::selectedThreadKey() const {
    const auto selected = state_->selectedMessage();
    if (!selected) return std::nullopt;
    return ThreadingService::threadKey(*selected);
}

void MessageListSelection::setSelectedThreadKey(const std::optional<std::string>& key) {
    if (!key) {
        clearSelection();
        return;
    }
    for (const auto& thread : threads_) {
        if (thread.id == *key) {
            selectThread(thread);
            return;
        }
    }
}

void MessageListSelection::selectThread(const model::MessageThread& thread) {
    // The thread is copied: selecting may rebuild the rows it came from.
    const auto chosen = thread;
    std::optional<model::Message> representative;
    if (chosen.latestMessageSnapshot && chosen.latestMessageSnapshot->isLive())
        representative = chosen.latestMessageSnapshot;
    else
        representative = ThreadingService::latestLiveMessage(chosen.messages);
    if (!representative) return;
    if (openDraftInsteadOfSelecting(*representative)) {
        clearSelection();
        return;
    }
    selecting_ = true;
    state_->selectThread(*representative, chosen.messages);
    selecting_ = false;
    scrollToSelectedRow(*representative);
}

void MessageListSelection::setSelectedMessageIDs(std::set<store::Uuid> ids) {
    // The reading selection follows: the one message, or none for several.
    std::optional<model::Message> reading;
    if (ids.size() == 1) reading = loadedMessage(*ids.begin());
    state_->clearThreadSelection();
    state_->setSelectedMessageIDs(std::move(ids));
    state_->setSelectedMessage(reading);
}

void MessageListSelection::clearSelection() {
    state_->clearThreadSelection();
    state_->setSelectedMessageIDs({});
    state_->setSelectedMessage(std::nullopt);
}

bool MessageListSelection::isLocalDraft(const model::Message& message) {
    if (!message.isLive() || !message.isDraft() || message.uid() > 0) return false;
    const auto mailbox = message.mailbox();
    return mailbox && mailbox->specialUse() == model::MailboxType::drafts;
}

bool MessageListSelection::openDraftInsteadOfSelecting(const model::Message& message) {
    // Where nothing can open the draft, it is read like any message rather
    // than dropped from the selection.
    if (actions_.openCompose && isLocalDraft(message)) {
        actions_.openCompose(model::ComposeRequest::forDraft(message));
        return true;
    }
    if (actions_.continueServerDraft && message.isServerDraft()) {
        actions_.continueServerDraft(message);
        return true;
    }
    return false;
}

void MessageListSelection::selectedMessageChanged() {
    if (selecting_ || !shown_) return;
    const auto selected = state_->selectedMessage();
    if (!selected) return;
    if (threaded_) {
        followSelectedMessage(*selected);
        return;
    }
    if (openDraftInsteadOfSelecting(*selected)) {
        clearSelection();
        return;
    }
    const auto& ids = state_->selectedMessageIDs();
    if (ids.size() < 2 && !ids.contains(selected->id())) state_->setSelectedMessageIDs({selected->id()});
    scrollToSelectedRow(*selected);
}

void MessageListSelection::followSelectedMessage(const model::Message& message) {
    const auto key = ThreadingService::threadKey(message);
    for (const auto& thread : threads_) {
        if (thread.id == key) {
            selectThread(thread);
            break;
        }
    }
    scrollToSelectedRow(message);
}

void MessageListSelection::reconcileSelection() {
    std::unordered_set<store::Uuid> loaded;
    for (const auto& message : messages()) {
        if (message.isLive()) loaded.insert(message.id());
    }
    // The reading selection first: clearing it after the multi-selection
    // shrank to one would take that last one away too.
    const auto selected = state_->selectedMessage();
    const bool selectedGone = selected && !loaded.contains(selected->id());
    if (selectedGone) state_->setSelectedMessage(std::nullopt);
    std::set<store::Uuid> kept;
    for (const auto& id : state_->selectedMessageIDs()) {
        if (loaded.contains(id)) kept.insert(id);
    }
    if (kept != state_->selectedMessageIDs()) state_->setSelectedMessageIDs(kept);
    if (selectedGone) return;
    if (threaded_ && selected) {
        if (const auto* thread = threadHolding(selected->id())) selectThread(*thread);
    }
}

std::optional<ReadingRowID> MessageListSelection::rowToScrollTo(const model::Message& message) const {
    const auto index = ReadingListRow::indexHolding(rows_, message.id());
    if (!index || visibleReadingRows_.contains(rows_[*index].id)) return std::nullopt;
    return rows_[*index].id;
}

void MessageListSelection::scrollToSelectedRow(const model::Message& message) {
    if (const auto row = rowToScrollTo(message); row && actions_.scrollToRow) actions_.scrollToRow(*row);
}

void MessageListSelection::setVisibleRows(std::unordered_set<ReadingRowID> visible) {
    bool lastCameOn = false;
    if (!rows_.empty()) {
        const auto& last = rows_.back().id;
        lastCameOn = visible.contains(last) && !visibleReadingRows_.contains(last);
    }
    visibleReadingRows_ = std::move(visible);
    // The data source ignores the request when it has no more rows or is
    // loading already.
    if (lastCameOn && list_.dataSource().hasMore().peek()) list_.dataSource().loadMore(list_.dataSource().pageSize());
}

} // namespace varek::viewmodels
