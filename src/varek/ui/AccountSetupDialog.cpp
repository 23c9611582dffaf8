#include "varek/ui/AccountSetupDialog.h"

#include "varek/foundation/Localization.h"
#include "varek/ui/AccessibilityStatusAnnouncer.h"
#include "varek/ui/AccountSetupAccountStep.h"
#include "varek/ui/AccountSetupServersStep.h"
#include "varek/ui/AccountSetupVerifyStep.h"
#include "varek/ui/FormStyle.h"
#include "varek/ui/PlainText.h"
#include "varek/ui/UiText.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace varek::ui {

using foundation::Localization;
using viewmodels::AccountSetupField;
using viewmodels::AccountSetupStep;

namespace {

QFrame* divider() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// The scroll area's content: it asks for the height its step needs at the
// width it has, so that the area scrolls only when the step is taller than
// it. (Qt's own hint guesses the height of wrapped text for a narrower
// width, and the area would scroll a step that fits.)
class StepAreaContent : public QWidget {
public:
    QSize sizeHint() const override {
        const int width = std::max(this->width(), minimumSizeHint().width());
        return {width, hasHeightForWidth() ? heightForWidth(width) : QWidget::sizeHint().height()};
    }
};

constexpr int primaryMinimumWidth = 80;

} // namespace

AccountSetupDialog::AccountSetupDialog(std::unique_ptr<viewmodels::AccountSetupModel> model, QWidget* parent)
    : QDialog(parent), model_(std::move(model)) {
    setObjectName("accountSetup");
    setWindowModality(Qt::WindowModal);
    const auto title = uiText("Add Email Account", "Add Email Account");
    setWindowTitle(title);
    setFixedSize(fixedWidth, fixedHeight);

    auto* header = plainLabel(title, TextStyle::title3, true, LabelRole::heading);
    header->setAccessibleName(title);

    progress_ = new QWidget;
    progress_->setObjectName("accountSetup.progress");
    stepTitle_ = plainLabel({}, TextStyle::subheadline, true);
    stepProgress_ = plainLabel({}, TextStyle::caption);
    useSecondaryText(*stepProgress_);
    stepBar_ = new QProgressBar;
    stepBar_->setRange(0, viewmodels::accountSetupStepCount);
    stepBar_->setTextVisible(false);
    stepBar_->setFixedHeight(6);
    auto* progressRow = new QHBoxLayout;
    progressRow->addWidget(stepTitle_);
    progressRow->addStretch();
    progressRow->addWidget(stepProgress_);
    auto* progressLayout = new QVBoxLayout(progress_);
    progressLayout->setContentsMargins(24, 0, 24, 10);
    progressLayout->setSpacing(6);
    progressLayout->addLayout(progressRow);
    progressLayout->addWidget(stepBar_);
    readAsOneElement(*progress_, uiText("account_setup.step_state.current", "Current"));

    // Each step scrolls on its own, and only when it is taller than the
    // area: a stacked widget would make every step as tall as the tallest.
    steps_ = new QStackedWidget;
    steps_->setObjectName("accountSetup.steps");
    account_ = new AccountSetupAccountStep(*model_);
    servers_ = new AccountSetupServersStep(*model_);
    verify_ = new AccountSetupVerifyStep(*model_);
    for (QWidget* step :
         {static_cast<QWidget*>(account_), static_cast<QWidget*>(servers_), static_cast<QWidget*>(verify_)}) {
        // The column: 532 wide within the fixed width of the sheet, its step
        // at the top.
        auto* column = new StepAreaContent;
        auto* columnLayout = new QVBoxLayout(column);
        columnLayout->setContentsMargins(24, 14, 24, 14);
        columnLayout->addWidget(step);
        columnLayout->addStretch();
        auto* area = new QScrollArea;
        area->setFrameShape(QFrame::NoFrame);
        area->setWidgetResizable(true);
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        area->setWidget(column);
        area->viewport()->setAutoFillBackground(false);
        column->setAutoFillBackground(false);
        // A click on a control that takes no focus (the show-password
        // button) would otherwise hand the focus to the scroll area.
        area->setFocusPolicy(Qt::NoFocus);
        steps_->addWidget(area);
    }

    cancel_ = new QPushButton(uiText("Cancel", "Cancel"));
    cancel_->setObjectName("accountSetup.cancel");
    cancel_->setAutoDefault(false);
    back_ = new QPushButton(uiText("Back", "Back"));
    back_->setObjectName("accountSetup.back");
    back_->setAutoDefault(false);
    primary_ = new QPushButton;
    primary_->setObjectName("accountSetup.primary");
    primary_->setDefault(true);
    primary_->setMinimumWidth(primaryMinimumWidth);
    primarySpinner_ = busyIndicator(primaryMinimumWidth - 24, 6);
    primarySpinner_->setParent(primary_);
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(16, 12, 16, 12);
    footer->addWidget(cancel_);
    footer->addStretch();
    footer->addWidget(back_);
    footer->addWidget(primary_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* headerBox = new QVBoxLayout;
    headerBox->setContentsMargins(24, 16, 24, 8);
    headerBox->addWidget(header);
    layout->addLayout(headerBox);
    layout->addWidget(progress_);
    layout->addWidget(divider());
    layout->addWidget(steps_, 1);
    layout->addWidget(divider());
    layout->addLayout(footer);

    announcer_ = new AccessibilityStatusAnnouncer(steps_);

    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(back_, &QPushButton::clicked, this, [this] {
        if (model_->isBackEnabled()) model_->goBack();
    });
    connect(primary_, &QPushButton::clicked, this, [this] { model_->performPrimaryAction(); });
    connect(model_.get(), &viewmodels::AccountSetupModel::changed, this, &AccountSetupDialog::refresh);
    connect(model_.get(), &viewmodels::AccountSetupModel::dismissRequested, this, &QDialog::accept);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { noteFocus(now); });
    refresh();
}

AccountSetupDialog::~AccountSetupDialog() {
    // The model's last signals and the focus moves of the closing window
    // must not reach a half-destroyed dialog.
    disconnect(model_.get(), nullptr, this, nullptr);
    disconnect(qApp, nullptr, this, nullptr);
}

QScrollArea* AccountSetupDialog::stepArea() const { return static_cast<QScrollArea*>(steps_->currentWidget()); }

QWidget* AccountSetupDialog::focusTarget(AccountSetupField field) const {
    if (field == AccountSetupField::verifyConnection) return primary_;
    if (auto* widget = account_->focusTarget(field)) return widget;
    return servers_->focusTarget(field);
}

void AccountSetupDialog::refresh() {
    // Pages hidden here move the focus on their own; that is not the user's
    // choice and must not replace the step's focus target.
    const QScopedValueRollback<bool> refreshing(refreshing_, true);
    const auto step = model_->currentStep();
    const bool stepChanged = shownStep_ != step;
    shownStep_ = step;

    stepTitle_->setText(QString::fromStdString(viewmodels::title(step)));
    stepProgress_->setText(QString::fromStdString(model_->stepProgressText()));
    stepBar_->setValue(model_->stepNumber());
    progress_->setAccessibleName(QString::fromStdString(model_->progressAccessibilityLabel()));

    account_->refresh();
    servers_->refresh();
    verify_->refresh();
    if (stepChanged) {
        steps_->setCurrentIndex(static_cast<int>(step));
        stepArea()->verticalScrollBar()->setValue(0);
    }

    back_->setVisible(model_->showsBackButton());
    back_->setEnabled(model_->isBackEnabled());
    const bool validating = model_->isValidating();
    const auto title = QString::fromStdString(model_->primaryActionTitle());
    primary_->setText(validating ? QString() : literalTitle(title));
    primary_->setEnabled(model_->isPrimaryActionEnabled());
    primary_->setToolTip(plainToolTip(QString::fromStdString(model_->primaryActionToolTip())));
    primary_->setAccessibleName(QString::fromStdString(model_->primaryActionAccessibilityLabel()));
    primary_->setAccessibleDescription(QString::fromStdString(model_->primaryActionAccessibilityHint()));
    primarySpinner_->setVisible(validating);
    primarySpinner_->move((primary_->width() - primarySpinner_->width()) / 2,
                          (primary_->height() - primarySpinner_->height()) / 2);

    announcer_->setMessage(QString::fromStdString(model_->statusAnnouncement()));

    if (stepChanged || model_->focusedField() != appliedFocus_) {
        appliedFocus_ = model_->focusedField();
        // The account step takes its focus once the step has been shown.
        if (step == AccountSetupStep::account) {
            QTimer::singleShot(0, this, &AccountSetupDialog::applyFocus);
        } else {
            applyFocus();
        }
    }
}

void AccountSetupDialog::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // Symbols and tints are drawn in the palette's colours: a dark palette
    // arriving later draws them again.
    if (event->type() == QEvent::PaletteChange && announcer_) refresh();
}

void AccountSetupDialog::applyFocus() {
    const auto field = model_->focusedField();
    if (!field) return;
    if (auto* widget = focusTarget(*field); widget && widget->isEnabled()) widget->setFocus(Qt::OtherFocusReason);
}

void AccountSetupDialog::noteFocus(QWidget* now) {
    if (refreshing_ || !now || now->window() != this) return;
    std::optional<AccountSetupField> field;
    for (int raw = 0; raw <= static_cast<int>(AccountSetupField::verifyConnection); ++raw) {
        const auto candidate = static_cast<AccountSetupField>(raw);
        if (focusTarget(candidate) == now) {
            field = candidate;
            break;
        }
    }
    appliedFocus_ = field;
    model_->setFocusedField(field);
}

} // namespace varek::ui

// Compiled here, after the task headers, rather than beside Qt-only files.
#include "moc_AccountSetupDialog.cpp"
