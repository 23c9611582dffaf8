#include "varek/ui/MessageListEmptyView.h"

#include "varek/ui/FormStyle.h"
#include "varek/ui/PlainText.h"
#include "varek/ui/SymbolIcons.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace varek::ui {

namespace {

using Action = viewmodels::MessageListEmptyState::Action;

constexpr int symbolSize = 44;

const char* actionName(Action action) {
    switch (action) {
    case Action::retry: return "messageListEmpty.retry";
    case Action::showAllMessages: return "messageListEmpty.showAll";
    case Action::clearSearch: return "messageListEmpty.clearSearch";
    case Action::loadMoreResults: return "messageListEmpty.loadMore";
    case Action::searchOnServer: return "messageListEmpty.serverSearch";
    }
    return "messageListEmpty.action";
}

} // namespace

MessageListEmptyView::MessageListEmptyView(QWidget* parent)
    : QWidget(parent), symbol_(new QLabel), title_(plainLabel({}, TextStyle::title3, true, LabelRole::heading)),
      description_(plainLabel({}, TextStyle::callout)), actions_(new QWidget),
      actionsLayout_(new QVBoxLayout(actions_)) {
    setObjectName("messageListEmpty");
    hideFromAccessibility(*symbol_);
    symbol_->setAlignment(Qt::AlignCenter);
    title_->setObjectName("messageListEmpty.title");
    title_->setAlignment(Qt::AlignCenter);
    title_->setWordWrap(true);
    description_->setObjectName("messageListEmpty.description");
    description_->setAlignment(Qt::AlignCenter);
    description_->setWordWrap(true);
    useSecondaryText(*description_);
    actionsLayout_->setContentsMargins(0, 8, 0, 0);
    actionsLayout_->setSpacing(8);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(8);
    column->addStretch();
    column->addWidget(symbol_);
    column->addWidget(title_);
    column->addWidget(description_);
    column->addWidget(actions_);
    column->addStretch();
    setState(viewmodels::MessageListEmptyState::make({}));
}

void MessageListEmptyView::setState(const viewmodels::MessageListEmptyState& state) {
    state_ = state;
    showSymbol();
    title_->setText(QString::fromStdString(state.title));
    description_->setText(QString::fromStdString(state.description));
    setAccessibleName(title_->text());

    // The buttons are few and change with the state: made anew each time.
    // The old ones go later, since a press of one may be what set this state.
    failure_ = nullptr;
    while (auto* item = actionsLayout_->takeAt(0)) {
        if (auto* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    for (const auto& button : state.buttons) {
        auto* push = new QPushButton(literalTitle(QString::fromStdString(button.title)));
        push->setObjectName(actionName(button.action));
        push->setAccessibleName(QString::fromStdString(button.title));
        const Action action = button.action;
        connect(push, &QPushButton::clicked, this, [this, action] { emit actionRequested(action); });
        actionsLayout_->addWidget(push, 0, Qt::AlignHCenter);
    }
    if (!state.progressLabel.empty()) {
        auto* row = new QWidget;
        row->setObjectName("messageListEmpty.progress");
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(busyIndicator(16, 16));
        layout->addWidget(plainLabel(QString::fromStdString(state.progressLabel), TextStyle::callout));
        actionsLayout_->addWidget(row, 0, Qt::AlignHCenter);
    }
    if (!state.failureMessage.empty()) {
        auto* failure = plainLabel(QString::fromStdString(state.failureMessage), TextStyle::caption);
        failure_ = failure;
        failure->setObjectName("messageListEmpty.failure");
        failure->setWordWrap(true);
        failure->setAlignment(Qt::AlignCenter);
        actionsLayout_->addWidget(failure);
    }
    tintFailure();
    actions_->setVisible(actionsLayout_->count() > 0);
}

void MessageListEmptyView::showSymbol() {
    // The dimmed text colour over the window, made opaque: symbols are
    // drawn in one solid colour.
    const QColor dim = palette().color(QPalette::PlaceholderText);
    const QColor window = palette().color(QPalette::Window);
    const qreal alpha = dim.alphaF();
    const QColor colour = QColor::fromRgbF(dim.redF() * alpha + window.redF() * (1 - alpha),
                                           dim.greenF() * alpha + window.greenF() * (1 - alpha),
                                           dim.blueF() * alpha + window.blueF() * (1 - alpha));
    symbol_->setPixmap(symbolIcon(state_.symbol, colour).pixmap(QSize(symbolSize, symbolSize), devicePixelRatioF()));
}

void MessageListEmptyView::tintFailure() {
    // Red as light as the view's own palette asks, dark windows included.
    if (!failure_) return;
    QPalette tinted = failure_->palette();
    tinted.setColor(QPalette::WindowText, hueColour(Hue::red, palette()));
    failure_->setPalette(tinted);
}

void MessageListEmptyView::changeEvent(QEvent* event) {
    // A new palette (dark) or screen scale draws the symbol again to match.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        showSymbol();
        tintFailure();
    }
    QWidget::changeEvent(event);
}

} // namespace varek::ui

#include "moc_MessageListEmptyView.cpp"
