// The view models' headers first: they include the task headers, which
// Qt's `emit` macro would break.
#include "varek/ui/MessageListView.h"

#include "varek/ui/MessageListEmptyView.h"
#include "varek/ui/MessageListFilterBar.h"
#include "varek/ui/MessageListItemModel.h"
#include "varek/ui/MessageRowDelegate.h"
#include "varek/ui/UiText.h"
#include "varek/viewmodels/MessageListModel.h"
#include "varek/viewmodels/MessageListSelection.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTreeView>
#include <QVBoxLayout>

namespace varek::ui {

namespace {

using viewmodels::ReadingRowID;

QString listText(const char* english) { return uiText(english, english); }

// Qt puts the keyboard on the first row when the list takes the focus
// without a selection, so a first Down would skip that row. Here the first
// Down, Up or Home selects the first row itself.
class MessageRowsTree : public QTreeView {
protected:
    void focusInEvent(QFocusEvent* event) override {
        QTreeView::focusInEvent(event);
        if (selectionModel() && !selectionModel()->hasSelection())
            selectionModel()->setCurrentIndex({}, QItemSelectionModel::NoUpdate);
    }
};

} // namespace

MessageListView::MessageListView(viewmodels::MessageListModel& list, viewmodels::AppState& state,
                                 std::function<void(const model::ComposeRequest&)> openCompose, QWidget* parent)
    : QWidget(parent), list_(list), state_(state) {
    viewmodels::MessageListSelection::Actions actions;
    actions.openCompose = std::move(openCompose);
    setObjectName("messageListView");
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    actions.scrollToRow = [this](const ReadingRowID& row) { scrollToRow(row); };
    // Before the item model: its rows then follow a selection already kept
    // valid for the same reload.
    selection_ = std::make_unique<viewmodels::MessageListSelection>(list_, &state_, std::move(actions));
    items_ = new MessageListItemModel(list_.dataSource(), this);
    items_->setThreaded(selection_->isThreaded());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    filterBar_ = new MessageListFilterBar;
    column->addWidget(filterBar_);
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);
    column->addWidget(divider);

    errorRow_ = new QWidget;
    errorRow_->setObjectName("messageList.error");
    auto* errorLayout = new QHBoxLayout(errorRow_);
    errorLayout->setContentsMargins(12, 6, 12, 6);
    errorText_ = new QLabel;
    errorText_->setTextFormat(Qt::PlainText);
    errorText_->setWordWrap(true);
    auto* retry = new QPushButton(listText("Try Again"));
    retry->setObjectName("messageList.retry");
    errorLayout->addWidget(errorText_, 1);
    errorLayout->addWidget(retry);
    errorRow_->hide();
    column->addWidget(errorRow_);
    connect(retry, &QPushButton::clicked, this, [this] { selection_->retry(); });

    tree_ = new MessageRowsTree;
    tree_->setObjectName("messageList.rows");
    tree_->setAccessibleName(listText("Messages"));
    tree_->setHeaderHidden(true);
    tree_->setUniformRowHeights(true);
    tree_->setFrameShape(QFrame::NoFrame);
    tree_->setAllColumnsShowFocus(true);
    tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    tree_->setModel(items_);
    tree_->setItemDelegate(new MessageRowDelegate(tree_));
    empty_ = new MessageListEmptyView;
    empty_->setObjectName("messageList.empty");
    connect(empty_, &MessageListEmptyView::actionRequested, this,
            [this](viewmodels::MessageListEmptyState::Action action) { emptyStateAction(action); });
    content_ = new QStackedWidget;
    content_->addWidget(tree_);
    content_->addWidget(empty_);
    column->addWidget(content_, 1);
    setFocusProxy(tree_);

    connect(filterBar_, &MessageListFilterBar::filterPicked, this,
            [this](viewmodels::MessageFilter filter) { list_.setFilter(filter); });
    connect(filterBar_, &MessageListFilterBar::sortPicked, this,
            [this](bool newestFirst) { list_.setSortNewestFirst(newestFirst); });
    connect(filterBar_, &MessageListFilterBar::threadedToggled, this,
            [this](bool threaded) { list_.setThreadedViewEnabled(threaded); });
    subscriptions_.push_back(list_.filter().subscribe([this] { refresh(); }));
    subscriptions_.push_back(list_.sortNewestFirst().subscribe([this] { refresh(); }));
    subscriptions_.push_back(list_.threadedViewEnabled().subscribe([this] { threadingChanged(); }));
    connect(selection_.get(), &viewmodels::MessageListSelection::rowsChanged, this, &MessageListView::refresh);
    connect(selection_.get(), &viewmodels::MessageListSelection::loadErrorChanged, this, &MessageListView::refresh);

    // The model's own changes are not the user's picks; after them the view
    // shows the shared selection again.
    const auto mirrorFromNowOn = [this] { mirroring_ = true; };
    const auto settled = [this] {
        mirroring_ = false;
        syncSelectionFromState();
        reportVisibleRows();
    };
    connect(items_, &QAbstractItemModel::layoutAboutToBeChanged, this, mirrorFromNowOn);
    connect(items_, &QAbstractItemModel::modelAboutToBeReset, this, mirrorFromNowOn);
    connect(items_, &QAbstractItemModel::rowsAboutToBeInserted, this, mirrorFromNowOn);
    connect(items_, &QAbstractItemModel::layoutChanged, this, settled);
    connect(items_, &QAbstractItemModel::modelReset, this, settled);
    connect(items_, &QAbstractItemModel::rowsInserted, this, settled);
    connect(tree_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &MessageListView::selectionChangedInView);
    for (auto signal : {&viewmodels::AppState::selectedMessageChanged, &viewmodels::AppState::selectedMessageIDsChanged,
                        &viewmodels::AppState::selectedThreadChanged})
        connect(&state_, signal, this, &MessageListView::syncSelectionFromState);
    connect(tree_->verticalScrollBar(), &QScrollBar::valueChanged, this, &MessageListView::reportVisibleRows);
    connect(tree_, &QTreeView::expanded, this, &MessageListView::reportVisibleRows);
    connect(tree_, &QTreeView::collapsed, this, &MessageListView::reportVisibleRows);

    threadingChanged();
    refresh();
}

MessageListView::~MessageListView() {
    // The selection goes first: the item model it outlives is a child.
    selection_.reset();
}

MessageListView::Content MessageListView::content() const {
    return content_->currentWidget() == empty_ ? Content::empty : Content::rows;
}

void MessageListView::refresh() {
    filterBar_->setValues(selection_->toolbar());
    const auto error = selection_->loadError();
    errorText_->setText(error ? QString::fromStdString(*error) : QString());
    errorRow_->setVisible(error.has_value());
    // Without a mailbox the window shows its own placeholder in this view's
    // place.
    QWidget* shown = list_.mailbox() && selection_->count() == 0 ? static_cast<QWidget*>(empty_) : tree_;
    if (shown == empty_) {
        // The empty state says why the list is empty, a failed load
        // included, so the failure row above it would say it twice.
        errorRow_->hide();
        viewmodels::MessageListEmptyState::Inputs inputs;
        inputs.loadError = error;
        inputs.searchText = state_.searchText();
        inputs.filter = list_.filter().peek();
        empty_->setState(viewmodels::MessageListEmptyState::make(inputs));
    }
    const bool rowsBefore = content_->currentWidget() == tree_;
    content_->setCurrentWidget(shown);
    if (shown == tree_ && !rowsBefore) syncSelectionFromState();
    reportVisibleRows();
}

void MessageListView::emptyStateAction(viewmodels::MessageListEmptyState::Action action) {
    using Action = viewmodels::MessageListEmptyState::Action;
    switch (action) {
    case Action::retry: selection_->retry(); break;
    case Action::showAllMessages: list_.setFilter(viewmodels::MessageFilter::all); break;
    case Action::clearSearch: state_.setSearchText(""); break;
    // Offered only once the list searches on the server.
    case Action::loadMoreResults:
    case Action::searchOnServer: break;
    }
}

void MessageListView::threadingChanged() {
    const bool threaded = list_.threadedViewEnabled().peek();
    tree_->setRootIsDecorated(threaded);
    tree_->setSelectionMode(threaded ? QAbstractItemView::SingleSelection : QAbstractItemView::ExtendedSelection);
    items_->setThreaded(threaded);
    refresh();
}

std::optional<ReadingRowID> MessageListView::rowID(const QModelIndex& index) const {
    if (!index.isValid()) return std::nullopt;
    if (const auto* thread = items_->thread(index)) return ReadingRowID::thread(thread->id);
    if (index.parent().isValid()) return std::nullopt;
    const auto message = items_->message(index);
    if (!message || !message->isLive()) return std::nullopt;
    return ReadingRowID::message(message->id());
}

QModelIndex MessageListView::topIndexOf(const ReadingRowID& row) const {
    for (int at = 0; at < items_->rowCount(); ++at) {
        const auto index = items_->index(at, 0);
        if (rowID(index) == row) return index;
    }
    return {};
}

void MessageListView::syncSelectionFromState() {
    auto* selectionModel = tree_->selectionModel();
    if (!selectionModel || mirroring_) return;
    const QScopedValueRollback guard(mirroring_, true);
    QItemSelection wanted;
    QModelIndex current;
    const auto selected = state_.selectedMessage();
    if (selection_->isThreaded()) {
        if (const auto key = selection_->selectedThreadKey()) {
            current = topIndexOf(ReadingRowID::thread(*key));
            if (current.isValid()) wanted.select(current, current);
        }
    } else {
        const auto& ids = state_.selectedMessageIDs();
        for (int at = 0; at < items_->rowCount() && !ids.empty(); ++at) {
            const auto index = items_->index(at, 0);
            const auto message = items_->message(index);
            if (!message || !message->isLive() || !ids.contains(message->id())) continue;
            wanted.select(index, index);
            if (selected && message->id() == selected->id()) current = index;
        }
    }
    selectionModel->select(wanted, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // The keyboard goes on from the selected row, unless it stands on one
    // of that thread's messages already.
    const auto here = selectionModel->currentIndex();
    if (current.isValid() && here != current && here.parent() != current)
        selectionModel->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
}

void MessageListView::selectionChangedInView() {
    if (mirroring_) return;
    const auto rows = tree_->selectionModel()->selectedRows();
    if (selection_->isThreaded()) {
        std::optional<std::string> key;
        if (!rows.isEmpty()) {
            const auto top = rows.front().parent().isValid() ? rows.front().parent() : rows.front();
            if (const auto* thread = items_->thread(top)) key = thread->id;
        }
        selection_->setSelectedThreadKey(key);
        return;
    }
    std::set<store::Uuid> ids;
    for (const auto& index : rows) {
        if (const auto message = items_->message(index); message && message->isLive()) ids.insert(message->id());
    }
    selection_->setSelectedMessageIDs(std::move(ids));
}

void MessageListView::reportVisibleRows() {
    std::unordered_set<ReadingRowID> visible;
    if (isVisible() && content_->currentWidget() == tree_) {
        const int bottom = tree_->viewport()->height();
        for (auto index = tree_->indexAt(QPoint(1, 1)); index.isValid(); index = tree_->indexBelow(index)) {
            if (tree_->visualRect(index).top() >= bottom) break;
            if (const auto id = rowID(index.parent().isValid() ? index.parent() : index)) visible.insert(*id);
        }
    }
    selection_->setVisibleRows(std::move(visible));
}

void MessageListView::scrollToRow(const ReadingRowID& row) {
    if (const auto index = topIndexOf(row); index.isValid()) tree_->scrollTo(index);
}

void MessageListView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    selection_->appear();
    syncSelectionFromState();
    reportVisibleRows();
}

void MessageListView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    selection_->disappear();
}

void MessageListView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    reportVisibleRows();
}

} // namespace varek::ui
