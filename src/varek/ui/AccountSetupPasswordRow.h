#pragma once
// A password field with its show/hide button. The field stays the same
// widget when the password is shown, so its caret, selection and focus stay
// where they were.

#include <QWidget>

class QLineEdit;
class QToolButton;

namespace varek::ui {

class AccountSetupPasswordRow : public QWidget {
public:
    AccountSetupPasswordRow(const QString& accessibleName, QWidget* parent = nullptr);

    QLineEdit* field() const { return field_; }
    QToolButton* toggle() const { return toggle_; }
    // `actionText` is the button's accessible name and tooltip.
    void setRevealed(bool revealed, const QString& actionText);

private:
    QLineEdit* field_;
    QToolButton* toggle_;
};

} // namespace varek::ui
