#include "varek/ui/MessageListItemModel.h"

#include "varek/services/threading/ThreadingService.h"
#include "varek/ui/MessageRowDelegate.h"

namespace varek::ui {

namespace {

// Top rows carry no parent; a child carries its thread's row plus one.
constexpr quintptr topLevel = 0;

std::string messageKey(const model::Message& message) { return "m" + std::to_string(message.object().objectId().key); }

} // namespace

MessageListItemModel::MessageListItemModel(viewmodels::MessageListDataSource& source, QObject* parent)
    : QAbstractItemModel(parent), source_(source) {
    rowsSubscription_ = source_.messages().subscribe([this] { takeRows(); });
    rows_ = buildRows();
    indexKeys();
}

void MessageListItemModel::setThreaded(bool threaded) {
    if (threaded == threaded_) return;
    threaded_ = threaded;
    beginResetModel();
    rows_ = buildRows();
    indexKeys();
    endResetModel();
}

std::vector<MessageListItemModel::Row> MessageListItemModel::buildRows() const {
    std::vector<Row> rows;
    const auto& messages = source_.messages().peek();
    if (!threaded_) {
        rows.reserve(messages.size());
        for (const auto& message : messages)
            rows.push_back({message, std::nullopt});
        return rows;
    }
    for (auto& thread : services::ThreadingService::groupIntoThreads(messages)) {
        auto latest = thread.latestMessage();
        if (!latest) continue;
        rows.push_back({*latest, std::move(thread)});
    }
    return rows;
}

void MessageListItemModel::indexKeys() {
    topRowByKey_.clear();
    for (int row = 0; row < static_cast<int>(rows_.size()); ++row)
        topRowByKey_.emplace(rows_[row].thread ? "t" + rows_[row].thread->id : messageKey(rows_[row].message), row);
}

void MessageListItemModel::takeRows() {
    auto rows = buildRows();
    const auto sameRow = [](const Row& a, const Row& b) {
        return a.message.object().objectId() == b.message.object().objectId() && !a.thread && !b.thread;
    };
    // A page appended below the rows shown.
    if (!threaded_ && rows.size() > rows_.size() && std::equal(rows_.begin(), rows_.end(), rows.begin(), sameRow)) {
        beginInsertRows({}, static_cast<int>(rows_.size()), static_cast<int>(rows.size()) - 1);
        rows_ = std::move(rows);
        indexKeys();
        endInsertRows();
        return;
    }
    emit layoutAboutToBeChanged();
    const auto before = persistentIndexList();
    std::vector<std::string> keys;
    keys.reserve(before.size());
    for (const auto& index : before)
        keys.push_back(keyOf(index));
    rows_ = std::move(rows);
    indexKeys();
    QModelIndexList after;
    after.reserve(before.size());
    for (std::size_t i = 0; i < keys.size(); ++i)
        after.push_back(indexOfKey(keys[i], before[static_cast<int>(i)].column()));
    changePersistentIndexList(before, after);
    emit layoutChanged();
}

std::string MessageListItemModel::keyOf(const QModelIndex& index) const {
    if (!index.isValid()) return {};
    if (index.internalId() == topLevel) {
        const auto& row = rows_.at(static_cast<std::size_t>(index.row()));
        return row.thread ? "t" + row.thread->id : messageKey(row.message);
    }
    const int parentRow = static_cast<int>(index.internalId() - 1);
    const auto& thread = *rows_.at(static_cast<std::size_t>(parentRow)).thread;
    return "t" + thread.id + "/" + messageKey(thread.messages.at(static_cast<std::size_t>(index.row())));
}

QModelIndex MessageListItemModel::indexOfKey(const std::string& key, int column) const {
    const auto slash = key.find('/');
    const auto found = topRowByKey_.find(key.substr(0, slash));
    if (found == topRowByKey_.end()) return {};
    if (slash == std::string::npos) return createIndex(found->second, column, topLevel);
    const auto* messages = children(found->second);
    if (!messages) return {};
    const auto child = key.substr(slash + 1);
    for (int row = 0; row < static_cast<int>(messages->size()); ++row)
        if (messageKey((*messages)[static_cast<std::size_t>(row)]) == child)
            return createIndex(row, column, static_cast<quintptr>(found->second) + 1);
    return {};
}

const std::vector<model::Message>* MessageListItemModel::children(int topRow) const {
    if (topRow < 0 || topRow >= static_cast<int>(rows_.size())) return nullptr;
    const auto& thread = rows_[static_cast<std::size_t>(topRow)].thread;
    if (!thread || thread->messages.size() < 2) return nullptr;
    return &thread->messages;
}

QModelIndex MessageListItemModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column != 0) return {};
    if (!parent.isValid()) {
        return row < static_cast<int>(rows_.size()) ? createIndex(row, column, topLevel) : QModelIndex();
    }
    if (parent.internalId() != topLevel) return {};
    const auto* messages = children(parent.row());
    if (!messages || row >= static_cast<int>(messages->size())) return {};
    return createIndex(row, column, static_cast<quintptr>(parent.row()) + 1);
}

QModelIndex MessageListItemModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || child.internalId() == topLevel) return {};
    return createIndex(static_cast<int>(child.internalId() - 1), 0, topLevel);
}

int MessageListItemModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return static_cast<int>(rows_.size());
    if (parent.column() != 0 || parent.internalId() != topLevel) return 0;
    const auto* messages = children(parent.row());
    return messages ? static_cast<int>(messages->size()) : 0;
}

int MessageListItemModel::columnCount(const QModelIndex&) const { return 1; }

bool MessageListItemModel::hasChildren(const QModelIndex& parent) const { return rowCount(parent) > 0; }

std::optional<model::Message> MessageListItemModel::message(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != this) return std::nullopt;
    if (index.internalId() == topLevel) {
        if (index.row() >= static_cast<int>(rows_.size())) return std::nullopt;
        return rows_[static_cast<std::size_t>(index.row())].message;
    }
    const auto* messages = children(static_cast<int>(index.internalId() - 1));
    if (!messages || index.row() >= static_cast<int>(messages->size())) return std::nullopt;
    return (*messages)[static_cast<std::size_t>(index.row())];
}

const model::MessageThread* MessageListItemModel::thread(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != this || index.internalId() != topLevel) return nullptr;
    if (index.row() >= static_cast<int>(rows_.size())) return nullptr;
    const auto& row = rows_[static_cast<std::size_t>(index.row())];
    return row.thread ? &*row.thread : nullptr;
}

QVariant MessageListItemModel::data(const QModelIndex& index, int role) const {
    const auto shown = message(index);
    // A row whose message was deleted since the rows were taken shows
    // nothing until the reload that its deletion started removes it.
    if (!shown || !shown->isLive()) return {};
    const auto* group = thread(index);
    try {
        switch (role) {
        case Qt::DisplayRole: return QString::fromStdString(group ? group->subject : shown->subject());
        // What the row painter draws and what a screen reader says of it,
        // built when asked: only rows on screen are.
        case MessageRowPresentationRole:
        case Qt::AccessibleTextRole:
        case Qt::AccessibleDescriptionRole:
            return messageRowData(group ? viewmodels::MessageRowPresentation::forThread(*group, density_)
                                        : viewmodels::MessageRowPresentation::forMessage(*shown, density_),
                                  role);
        case MessageIDRole: return QString::fromStdString(shown->id().toUpperString());
        case IsThreadRole: return group != nullptr && group->messages.size() > 1;
        case ThreadCountRole: return group ? static_cast<int>(group->messages.size()) : 1;
        case UnreadRole: return group ? group->unreadCount > 0 : !shown->isRead();
        case FlaggedRole: return group ? group->isFlagged : shown->isFlagged();
        default: return {};
        }
    } catch (const std::exception&) {
        return {};
    }
}

void MessageListItemModel::setDensity(model::MessageListDensity density) {
    if (density == density_) return;
    density_ = density;
    // Every row's height changes: the view lays itself out again.
    emit layoutAboutToBeChanged();
    emit layoutChanged();
}

Qt::ItemFlags MessageListItemModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (!hasChildren(index)) flags |= Qt::ItemNeverHasChildren;
    return flags;
}

bool MessageListItemModel::canFetchMore(const QModelIndex& parent) const {
    return !parent.isValid() && source_.hasMore().peek() && !source_.isLoading().peek() &&
           !source_.messages().peek().empty();
}

void MessageListItemModel::fetchMore(const QModelIndex& parent) {
    if (canFetchMore(parent)) source_.loadMore(source_.pageSize());
}

} // namespace varek::ui
