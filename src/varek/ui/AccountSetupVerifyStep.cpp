#include "varek/ui/AccountSetupVerifyStep.h"

#include "varek/foundation/Localization.h"
#include "varek/ui/FormStyle.h"
#include "varek/ui/SummaryRow.h"
#include "varek/ui/SymbolIcons.h"
#include "varek/ui/UiText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace varek::ui {

using foundation::Localization;
using viewmodels::ValidationState;

namespace {

// The summary's card: a faint fill of the secondary colour, round corners.
class SummaryCard : public QWidget {
public:
    SummaryCard() { setObjectName("accountSetup.summary"); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 8, 8);
        auto fill = palette().color(QPalette::WindowText);
        fill.setAlphaF(0.05);
        painter.fillPath(shape, fill);
    }
};

QLabel* symbolLabel() {
    auto* label = new QLabel;
    hideFromAccessibility(*label);
    return label;
}

void drawSymbol(QLabel& label, std::string_view symbol, const QColor& colour, int size) {
    label.setPixmap(symbolIcon(symbol, colour).pixmap(size, size));
    label.setFixedSize(size, size);
}

void tint(QLabel& label, const QColor& colour) {
    auto palette = label.palette();
    palette.setColor(QPalette::WindowText, colour);
    label.setPalette(palette);
}

QWidget* page(QLayout* layout, int verticalPadding) {
    auto* widget = new QWidget;
    layout->setContentsMargins(0, verticalPadding, 0, verticalPadding);
    widget->setLayout(layout);
    return widget;
}

} // namespace

AccountSetupVerifyStep::AccountSetupVerifyStep(viewmodels::AccountSetupModel& model, QWidget* parent)
    : QWidget(parent), model_(model), status_(new QStackedWidget), failure_(plainLabel({}, TextStyle::callout)) {
    setObjectName("accountSetup.verifyStep");
    auto* card = new SummaryCard;
    auto* rows = new QVBoxLayout(card);
    rows->setContentsMargins(14, 14, 14, 14);
    rows->setSpacing(12);
    for (const auto& [label, value] : model_.verificationSummary()) {
        auto* row = new SummaryRow(QString::fromStdString(label), QString::fromStdString(value));
        rows->addWidget(row);
        rows_.push_back(row);
    }

    auto* ready = new QHBoxLayout;
    ready->addStretch();
    const auto readyText = plainLabel(uiText("account_setup.verify.ready", "Ready to verify"), TextStyle::callout);
    useSecondaryText(*readyText);
    readyIcon_ = symbolLabel();
    ready->addWidget(readyIcon_);
    ready->addWidget(readyText);
    ready->addStretch();
    status_->addWidget(page(ready, 8));

    auto* verifying = new QVBoxLayout;
    verifying->setSpacing(12);
    verifying->addWidget(busyIndicator(60, 8), 0, Qt::AlignHCenter);
    auto* verifyingText =
        plainLabel(uiText("account_setup.verify.in_progress", "Verifying IMAP and SMTP…"), TextStyle::callout);
    useSecondaryText(*verifyingText);
    verifying->addWidget(verifyingText, 0, Qt::AlignHCenter);
    status_->addWidget(page(verifying, 12));

    auto* success = new QHBoxLayout;
    success->addStretch();
    successIcon_ = symbolLabel();
    success->addWidget(successIcon_);
    successTitle_ = plainLabel(uiText("account_setup.verify.success", "Connection successful"), TextStyle::headline);
    success->addWidget(successTitle_);
    success->addStretch();
    status_->addWidget(page(success, 12));

    auto* failed = new QVBoxLayout;
    failed->setSpacing(12);
    failureIcon_ = symbolLabel();
    failed->addWidget(failureIcon_, 0, Qt::AlignHCenter);
    failureTitle_ = plainLabel(uiText("account_setup.verify.failure", "Connection failed"), TextStyle::headline);
    failed->addWidget(failureTitle_, 0, Qt::AlignHCenter);
    failure_->setObjectName("accountSetup.failureText");
    failure_->setWordWrap(true);
    failure_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // At most 300 wide; fixed, so that its height follows the wrapped text.
    failure_->setFixedWidth(300);
    failure_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    useSecondaryText(*failure_);
    failed->addWidget(failure_, 0, Qt::AlignHCenter);
    status_->addWidget(page(failed, 12));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(18);
    layout->addWidget(card);
    layout->addWidget(status_);
    layout->addStretch();
    refresh();
}

int AccountSetupVerifyStep::statusPage() const { return status_->currentIndex(); }

QString AccountSetupVerifyStep::failureText() const { return failure_->text(); }

void AccountSetupVerifyStep::restyle() {
    const int bigIcon = QFontMetrics(styledFont(*this, TextStyle::title3)).height();
    const int smallIcon = QFontMetrics(styledFont(*this, TextStyle::callout)).height();
    drawSymbol(*readyIcon_, "checkmark.shield", palette().color(QPalette::PlaceholderText), smallIcon);
    const auto green = hueColour(Hue::green, palette());
    drawSymbol(*successIcon_, "checkmark.circle.fill", green, bigIcon);
    tint(*successTitle_, green);
    const auto red = hueColour(Hue::red, palette());
    drawSymbol(*failureIcon_, "exclamationmark.triangle.fill", red, bigIcon);
    tint(*failureTitle_, red);
}

void AccountSetupVerifyStep::refresh() {
    restyle();
    const auto summary = model_.verificationSummary();
    for (std::size_t index = 0; index < rows_.size() && index < summary.size(); ++index) {
        rows_[index]->setValue(QString::fromStdString(summary[index].second));
    }
    const auto& state = model_.validationState();
    switch (state.kind) {
    case ValidationState::Kind::idle: status_->setCurrentIndex(0); break;
    case ValidationState::Kind::validating: status_->setCurrentIndex(1); break;
    case ValidationState::Kind::success: status_->setCurrentIndex(2); break;
    case ValidationState::Kind::failure: status_->setCurrentIndex(3); break;
    }
    failure_->setText(QString::fromStdString(state.message));
}

} // namespace varek::ui
