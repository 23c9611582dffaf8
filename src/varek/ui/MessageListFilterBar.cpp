#include "varek/ui/MessageListFilterBar.h"

#include "varek/ui/PlainText.h"
#include "varek/ui/UiText.h"
#include "varek/viewmodels/MessageFilter.h"

#include <QActionGroup>
#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace varek::ui {

namespace {

QString filterBarText(const char* english) { return uiText(english, english); }

QString fromStd(const std::string& text) { return QString::fromStdString(text); }

} // namespace

MessageListFilterBar::MessageListFilterBar(QWidget* parent)
    : QWidget(parent), values_(std::make_unique<viewmodels::MessageListFilterToolbar>()) {
    setObjectName("messageList.filterBar");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 6, 12, 6);
    column->setSpacing(6);

    count_ = new QLabel;
    count_->setObjectName("messageList.count");
    count_->setTextFormat(Qt::PlainText);
    count_->setForegroundRole(QPalette::PlaceholderText);
    auto captionFont = count_->font();
    captionFont.setPointSizeF(captionFont.pointSizeF() * 0.85);
    count_->setFont(captionFont);
    column->addWidget(count_);

    QStringList titles;
    for (const auto filter : viewmodels::allMessageFilters)
        titles << fromStd(viewmodels::title(filter));
    // Joined tool buttons rather than push buttons: the four fit beside the
    // sort menu and the switch in a list column of usual width.
    picker_ = new QWidget;
    picker_->setObjectName("messageList.filter");
    picker_->setAccessibleName(filterBarText("Filter"));
    auto* segments = new QHBoxLayout(picker_);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    pickerButtons_ = new QButtonGroup(picker_);
    pickerButtons_->setExclusive(true);
    for (int index = 0; index < titles.size(); ++index) {
        auto* segment = new QToolButton;
        segment->setText(literalTitle(titles.at(index)));
        segment->setCheckable(true);
        segment->setAutoRaise(false);
        segment->setAccessibleName(titles.at(index));
        segment->setAccessibleDescription(filterBarText("Filter"));
        pickerButtons_->addButton(segment, index);
        segments->addWidget(segment);
    }
    compact_ = new QComboBox;
    compact_->setObjectName("messageList.compactFilter");
    compact_->addItems(titles);
    compact_->setAccessibleName(filterBarText("Filter"));
    connect(pickerButtons_, &QButtonGroup::idClicked, this, [this](int index) {
        emit filterPicked(viewmodels::allMessageFilters.at(static_cast<std::size_t>(index)));
    });
    connect(compact_, &QComboBox::activated, this, [this](int index) {
        emit filterPicked(viewmodels::allMessageFilters.at(static_cast<std::size_t>(index)));
    });

    sort_ = new QToolButton;
    sort_->setObjectName("messageList.sort");
    sort_->setPopupMode(QToolButton::InstantPopup);
    sort_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    sort_->setToolTip(filterBarText("Sort messages"));
    sort_->setAccessibleName(filterBarText("Sort messages"));
    auto* menu = new QMenu(sort_);
    sortOrders_ = new QActionGroup(menu);
    sortOrders_->setExclusive(true);
    for (const bool newestFirst : {true, false}) {
        auto* order = menu->addAction(fromStd(viewmodels::MessageListFilterToolbar::sortTitle(newestFirst)));
        order->setCheckable(true);
        order->setData(newestFirst);
        sortOrders_->addAction(order);
        connect(order, &QAction::triggered, this, [this, newestFirst] { emit sortPicked(newestFirst); });
    }
    sort_->setMenu(menu);

    threaded_ = new QToolButton;
    threaded_->setObjectName("messageList.threaded");
    threaded_->setCheckable(true);
    threaded_->setText(filterBarText("Threaded view"));
    threaded_->setToolTip(filterBarText("Toggle threaded view"));
    threaded_->setAccessibleName(filterBarText("Threaded view"));
    connect(threaded_, &QToolButton::toggled, this, [this](bool on) { emit threadedToggled(on); });

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(picker_);
    row->addWidget(compact_);
    row->addStretch();
    row->addWidget(sort_);
    row->addWidget(threaded_);
    column->addLayout(row);
    compact_->hide();
    setValues(*values_);
}

MessageListFilterBar::~MessageListFilterBar() = default;

void MessageListFilterBar::setValues(const viewmodels::MessageListFilterToolbar& values) {
    *values_ = values;
    count_->setText(fromStd(values.countText()));
    int index = 0;
    for (std::size_t at = 0; at < viewmodels::allMessageFilters.size(); ++at)
        if (viewmodels::allMessageFilters[at] == values.filter) index = static_cast<int>(at);
    {
        const QSignalBlocker blocker(pickerButtons_);
        if (auto* segment = pickerButtons_->button(index)) segment->setChecked(true);
    }
    {
        const QSignalBlocker blocker(compact_);
        compact_->setCurrentIndex(index);
    }
    compact_->setAccessibleDescription(fromStd(viewmodels::title(values.filter)));
    sort_->setText(fromStd(viewmodels::MessageListFilterToolbar::sortTitle(values.sortNewestFirst)));
    sort_->setAccessibleDescription(fromStd(values.sortAccessibilityValue()));
    for (auto* order : sortOrders_->actions())
        order->setChecked(order->data().toBool() == values.sortNewestFirst);
    {
        const QSignalBlocker blocker(threaded_);
        threaded_->setChecked(values.threadedViewEnabled);
    }
    threaded_->setAccessibleDescription(fromStd(values.threadedAccessibilityValue()));
}

QToolButton* MessageListFilterBar::filterButton(int index) const {
    return qobject_cast<QToolButton*>(pickerButtons_->button(index));
}

bool MessageListFilterBar::isCompact() const { return picker_->isHidden(); }

void MessageListFilterBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    chooseRow();
}

void MessageListFilterBar::chooseRow() {
    // The wide row when the joined buttons fit beside the sort menu and the
    // switch; else the pop-up menu in their place.
    const int needed = picker_->sizeHint().width() + sort_->sizeHint().width() + threaded_->sizeHint().width() + 2 * 8 +
                       contentsMargins().left() + contentsMargins().right();
    const bool wide = width() >= needed;
    picker_->setVisible(wide);
    compact_->setVisible(!wide);
}

} // namespace varek::ui
