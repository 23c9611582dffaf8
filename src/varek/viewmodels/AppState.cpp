// The runtime's headers come before any Qt header: Qt's `emit` keyword is a
// macro, and the asynchronous headers call a member of that name.
#include "varek/viewmodels/AppState.h"

#include "varek/services/runtime/MailRuntimeController.h"

namespace varek::viewmodels {

namespace {

using model::MessageRelocationAvailability;

template <typename Entity>
bool sameObject(const std::optional<Entity>& a, const std::optional<Entity>& b) {
    if (!a || !b) return !a && !b;
    return &a->object() == &b->object();
}

template <typename Entity>
std::optional<Entity> liveOrNone(const std::optional<Entity>& value) {
    if (value && model::isLive(&value->object())) return value;
    return std::nullopt;
}

} // namespace

AppState::AppState(QObject* parent) : QObject(parent) {}

AppState::~AppState() = default;

void AppState::setSidebarSelection(std::optional<SidebarSelection> value) {
    if (value == sidebarSelection_) return;
    sidebarSelection_ = value;
    emit sidebarSelectionChanged();
}

void AppState::setShowUnifiedInbox(bool value) {
    if (value == showUnifiedInbox_) return;
    showUnifiedInbox_ = value;
    emit showUnifiedInboxChanged();
}

std::optional<model::EmailAccount> AppState::selectedAccount() const { return liveOrNone(storedSelectedAccount_); }

void AppState::setSelectedAccount(std::optional<model::EmailAccount> value) {
    value = liveOrNone(value);
    if (sameObject(value, storedSelectedAccount_)) return;
    storedSelectedAccount_ = std::move(value);
    emit selectedAccountChanged();
}

std::optional<model::Mailbox> AppState::selectedMailbox() const { return liveOrNone(storedSelectedMailbox_); }

void AppState::setSelectedMailbox(std::optional<model::Mailbox> value) {
    value = liveOrNone(value);
    if (sameObject(value, storedSelectedMailbox_)) return;
    storedSelectedMailbox_ = std::move(value);
    emit selectedMailboxChanged();
}

std::optional<model::SmartFolder> AppState::selectedSmartFolder() const {
    return liveOrNone(storedSelectedSmartFolder_);
}

void AppState::setSelectedSmartFolder(std::optional<model::SmartFolder> value) {
    value = liveOrNone(value);
    if (sameObject(value, storedSelectedSmartFolder_)) return;
    storedSelectedSmartFolder_ = std::move(value);
    emit selectedSmartFolderChanged();
}

std::optional<model::Message> AppState::selectedMessage() const { return liveOrNone(storedSelectedMessage_); }

void AppState::setSelectedMessage(std::optional<model::Message> value) {
    value = liveOrNone(value);
    const bool changed = !sameObject(value, storedSelectedMessage_);
    storedSelectedMessage_ = value;
    selectedMessageObjectID_ = value ? std::optional(value->object().objectId()) : std::nullopt;

    if (value) {
        const auto id = value->id();
        bool done = false;
        if (!selectedThreadMessageIDs_.empty()) {
            if (selectedMessageIDs_ == selectedThreadMessageIDs_ && selectedThreadMessageIDs_.contains(id)) {
                done = true;
            } else {
                // Leaving a thread selects the one message, never the
                // thread's other ids.
                clearThreadSelection();
                storeSelectedMessageIDs({id});
                done = true;
            }
        }
        // A message shown out of a multi-selection keeps the others selected.
        if (!done && selectedMessageIDs_.size() > 1) done = true;
        if (!done) storeSelectedMessageIDs({id});
    } else if (!selectedThreadMessageIDs_.empty()) {
        clearThreadSelection();
        storeSelectedMessageIDs({});
    } else if (selectedMessageIDs_.size() < 2) {
        storeSelectedMessageIDs({});
    }
    refreshReadingNavigationAvailability();
    // Last: an observer may change the selection again, and nothing here
    // may then overwrite its change with this one's.
    if (changed) emit selectedMessageChanged();
}

void AppState::storeSelectedMessageIDs(std::set<store::Uuid> value) {
    if (value != selectedMessageIDs_) {
        selectedMessageIDs_ = std::move(value);
        emit selectedMessageIDsChanged();
    }
    reconcileThreadSelection();
}

void AppState::setSelectedMessageIDs(std::set<store::Uuid> value) { storeSelectedMessageIDs(std::move(value)); }

void AppState::setThreadRecord(std::set<store::Uuid> ids, MessageRelocationAvailability archive, bool canDelete) {
    if (ids == selectedThreadMessageIDs_ && archive == selectedThreadArchiveAvailability_ &&
        canDelete == selectedThreadCanDelete_)
        return;
    selectedThreadMessageIDs_ = std::move(ids);
    selectedThreadArchiveAvailability_ = archive;
    selectedThreadCanDelete_ = canDelete;
    emit selectedThreadChanged();
}

void AppState::clearThreadSelection() { setThreadRecord({}, MessageRelocationAvailability::sourceUnavailable, false); }

void AppState::reconcileThreadSelection() {
    if (!selectedThreadMessageIDs_.empty() && selectedMessageIDs_ != selectedThreadMessageIDs_) clearThreadSelection();
}

void AppState::selectSingleMessage(std::optional<model::Message> message) {
    clearThreadSelection();
    if (message && message->isLive()) {
        storeSelectedMessageIDs({message->id()});
        setSelectedMessage(std::move(message));
    } else {
        storeSelectedMessageIDs({});
        setSelectedMessage(std::nullopt);
    }
}

void AppState::selectThread(const model::Message& primary, const std::vector<model::Message>& messages) {
    if (!primary.isLive()) {
        clearThreadSelection();
        storeSelectedMessageIDs({});
        setSelectedMessage(std::nullopt);
        return;
    }
    std::vector<model::Message> kept;
    std::set<store::Uuid> ids;
    for (const auto& message : messages) {
        if (message.isLive() && ids.insert(message.id()).second) kept.push_back(message);
    }
    if (!ids.contains(primary.id())) {
        selectSingleMessage(primary);
        return;
    }
    auto archive = MessageRelocationAvailability::available;
    for (const auto& message : kept) {
        const auto availability = model::relocationAvailability(message, model::MailboxType::archive);
        if (availability != MessageRelocationAvailability::available) {
            archive = availability;
            break;
        }
    }
    bool canDelete = true;
    for (const auto& message : kept) {
        const auto mailbox = message.mailbox();
        if (!mailbox || !mailbox->deletesPermanently().has_value()) {
            canDelete = false;
            break;
        }
    }
    setThreadRecord(ids, archive, canDelete);
    storeSelectedMessageIDs(ids);
    setSelectedMessage(primary);
}

bool AppState::isThreadSelectionActive() const {
    const auto message = selectedMessage();
    return message && !selectedThreadMessageIDs_.empty() && selectedMessageIDs_ == selectedThreadMessageIDs_ &&
           selectedThreadMessageIDs_.contains(message->id());
}

int AppState::selectedMessageCount() const {
    if (!selectedMessageIDs_.empty()) return static_cast<int>(selectedMessageIDs_.size());
    return selectedMessage() ? 1 : 0;
}

std::optional<model::Message> AppState::resolveSelectedMessage(const std::optional<store::ObjectId>& id,
                                                               store::ObjectContext& context) {
    if (!id || id->entity == nullptr || id->entity->name != model::Message::entityName) return std::nullopt;
    try {
        auto& object = context.existingObject(*id);
        if (object.context() != &context || object.isDeleted()) return std::nullopt;
        return model::Message(object);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void AppState::revalidateSelection(store::ObjectContext& context) {
    const auto previousIDs = selectedMessageIDs_;
    const auto thread = isThreadSelectionActive() ? selectedThreadMessageIDs_ : std::set<store::Uuid>{};
    const auto resolved = resolveSelectedMessage(selectedMessageObjectID_, context);
    if (resolved && !thread.empty()) {
        std::vector<store::Value> ids(thread.begin(), thread.end());
        std::vector<model::Message> messages;
        bool complete = false;
        try {
            for (auto* object : context.fetch(
                     store::FetchRequest(std::string(model::Message::entityName), store::Predicate::in("id", ids))))
                messages.emplace_back(*object);
            complete = messages.size() == thread.size();
        } catch (const std::exception&) {}
        if (complete) {
            selectThread(*resolved, messages);
        } else {
            clearThreadSelection();
            storeSelectedMessageIDs({});
            setSelectedMessage(std::nullopt);
        }
    } else if (resolved) {
        selectSingleMessage(resolved);
    } else {
        clearThreadSelection();
        if (previousIDs.size() < 2) {
            storeSelectedMessageIDs({});
            setSelectedMessage(std::nullopt);
        } else {
            setSelectedMessage(std::nullopt);
            storeSelectedMessageIDs(previousIDs);
        }
    }
}

bool AppState::canRespondToSelection() const {
    const auto message = selectedMessage();
    if (!message) return false;
    if (selectedMessageCount() != 1 && !isThreadSelectionActive()) return false;
    if (message->isDraft()) return false;
    const auto mailbox = message->mailbox();
    return !mailbox || mailbox->specialUse() != model::MailboxType::drafts;
}

bool AppState::canArchiveSelection() const {
    if (isThreadSelectionActive())
        return selectedThreadArchiveAvailability_ == MessageRelocationAvailability::available;
    const auto count = selectedMessageCount();
    if (const auto message = selectedMessage(); count == 1 && message) {
        return model::relocationAvailability(*message, model::MailboxType::archive) ==
               MessageRelocationAvailability::available;
    }
    if (count < 2) return false;
    const auto mailbox = selectedMailbox();
    const auto account = mailbox ? mailbox->account() : std::nullopt;
    if (!account) return false;
    for (const auto& candidate : account->mailboxes()) {
        if (candidate.isLive() && candidate.specialUseRaw() == "archive") return candidate.id() != mailbox->id();
    }
    return false;
}

bool AppState::canDeleteSelection() const {
    if (isThreadSelectionActive()) return selectedThreadCanDelete_;
    const auto count = selectedMessageCount();
    if (count == 1) {
        const auto message = selectedMessage();
        if (!message) return false;
        const auto mailbox = message->mailbox();
        return mailbox && mailbox->deletesPermanently().has_value();
    }
    const auto mailbox = selectedMailbox();
    return count >= 2 && mailbox && mailbox->account().has_value();
}

void AppState::setSelectedOutboxItemID(std::optional<store::Uuid> value) {
    if (value == selectedOutboxItemID_) return;
    selectedOutboxItemID_ = value;
    emit selectedOutboxItemIDChanged();
}

void AppState::updateActiveReadingSurface(const store::Uuid& surfaceID, std::vector<ReadingListRow> rows,
                                          const std::vector<model::Message>& messages) {
    ActiveReadingSurface surface{surfaceID, std::move(rows), {}};
    surface.messagesByID.reserve(messages.size());
    for (const auto& message : messages) {
        if (message.isLive()) surface.messagesByID.try_emplace(message.id(), message);
    }
    activeReadingSurface_ = std::move(surface);
    refreshReadingNavigationAvailability();
}

void AppState::deactivateReadingSurface(const store::Uuid& surfaceID) {
    if (!activeReadingSurface_ || activeReadingSurface_->id != surfaceID) return;
    activeReadingSurface_.reset();
    refreshReadingNavigationAvailability();
}

std::optional<store::Uuid> AppState::activeReadingSurfaceID() const {
    if (!activeReadingSurface_) return std::nullopt;
    return activeReadingSurface_->id;
}

void AppState::refreshReadingNavigationAvailability() {
    ReadingNavigationAvailability availability;
    if (activeReadingSurface_) {
        const auto message = selectedMessage();
        availability = ReadingNavigationAvailability::evaluate(activeReadingSurface_->rows,
                                                               message ? std::optional(message->id()) : std::nullopt);
    }
    if (availability == readingNavigationAvailability_) return;
    readingNavigationAvailability_ = availability;
    emit readingNavigationAvailabilityChanged();
}

bool AppState::readingSurfaceForNavigation() const {
    return activeReadingSurface_.has_value() && readingShortcutGate_ && readingShortcutGate_();
}

void AppState::navigateReading(ReadingNavigationDirection direction) {
    if (!readingSurfaceForNavigation()) return;
    // A copy: selecting a row makes the list publish again.
    const auto surface = *activeReadingSurface_;
    const auto message = selectedMessage();
    const auto row = navigationRow(direction, surface.rows, message ? std::optional(message->id()) : std::nullopt);
    if (row) selectReadingRow(surface.rows[*row], surface);
}

void AppState::selectReadingRow(const ReadingListRow& row, const ActiveReadingSurface& surface) {
    const auto found = surface.messagesByID.find(row.representativeMessageID);
    if (found == surface.messagesByID.end() || !found->second.isLive()) return;
    if (row.id.kind() == ReadingRowID::Kind::message) {
        selectSingleMessage(found->second);
        return;
    }
    std::vector<model::Message> messages;
    for (const auto& id : row.messageIDs) {
        if (const auto member = surface.messagesByID.find(id); member != surface.messagesByID.end())
            messages.push_back(member->second);
    }
    selectThread(found->second, messages);
}

void AppState::setSearchText(std::string value) {
    if (value == searchText_) return;
    searchText_ = std::move(value);
    emit searchTextChanged();
}

void AppState::setSearchScope(model::SearchScope value) {
    if (value == searchScope_) return;
    searchScope_ = value;
    emit searchScopeChanged();
}

void AppState::setSearchLocationScope(model::MailSearchLocationScope value) {
    if (value == searchLocationScope_) return;
    searchLocationScope_ = value;
    emit searchLocationScopeChanged();
}

void AppState::setRequestedFocus(std::optional<AppFocusArea> value) {
    if (value == requestedFocus_) return;
    requestedFocus_ = value;
    emit requestedFocusChanged();
}

void AppState::setMailCommandRequest(std::optional<MailCommandRequest> value) {
    if (value == mailCommandRequest_) return;
    mailCommandRequest_ = value;
    emit mailCommandRequestChanged();
}

void AppState::setPresentedError(std::optional<PresentedAppError> value) {
    presentedError_ = std::move(value);
    emit presentedErrorChanged();
}

void AppState::presentError(std::string title, std::string message) {
    setPresentedError(PresentedAppError{store::Uuid::random(), std::move(title), std::move(message), std::nullopt, {}});
}

void AppState::updateAccountAvailability(const std::vector<model::EmailAccount>& accounts) {
    bool any = false;
    bool network = false;
    for (const auto& account : accounts) {
        if (!account.isLive()) continue;
        any = true;
        if (account.isEnabled() && account.accountKindRaw() != std::optional<std::string>("localArchive")) {
            network = true;
            break;
        }
    }
    if (any == hasMailAccounts_ && network == hasNetworkMailAccounts_) return;
    hasMailAccounts_ = any;
    hasNetworkMailAccounts_ = network;
    emit accountAvailabilityChanged();
}

void AppState::attachMailRuntime(std::shared_ptr<services::MailRuntimeController> runtime) {
    mailRuntime_ = std::move(runtime);
    emit mailRuntimeChanged();
    if (mailRuntime_) mailRuntime_->start();
}

} // namespace varek::viewmodels
