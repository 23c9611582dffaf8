#include "varek/ui/AccountSetupPasswordRow.h"

#include "varek/ui/PlainText.h"
#include "varek/ui/SymbolIcons.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QToolButton>

namespace varek::ui {

AccountSetupPasswordRow::AccountSetupPasswordRow(const QString& accessibleName, QWidget* parent)
    : QWidget(parent), field_(new QLineEdit), toggle_(new QToolButton) {
    field_->setEchoMode(QLineEdit::Password);
    field_->setAccessibleName(accessibleName);
    field_->setPlaceholderText(accessibleName);
    field_->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    toggle_->setAutoRaise(true);
    // A click leaves the caret in the field; the keyboard still reaches the
    // button with Tab.
    toggle_->setFocusPolicy(Qt::TabFocus);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(field_, 1);
    layout->addWidget(toggle_);
}

void AccountSetupPasswordRow::setRevealed(bool revealed, const QString& actionText) {
    field_->setEchoMode(revealed ? QLineEdit::Normal : QLineEdit::Password);
    toggle_->setIcon(symbolIcon(revealed ? "eye.slash" : "eye", palette().color(QPalette::PlaceholderText)));
    toggle_->setAccessibleName(actionText);
    toggle_->setToolTip(plainToolTip(actionText));
}

} // namespace varek::ui
