#pragma once
// The add-account dialog's first step: name, address, user name, and the
// password or the OAuth2 sign-in, with the hint of a recognised provider.
// It shows the model's state and hands every edit to the model.

#include "varek/viewmodels/AccountSetupModel.h"

#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace varek::ui {

class AccountSetupPasswordRow;
class FormField;
class FormSegmentedControl;
class InlineStatusCallout;

class AccountSetupAccountStep : public QWidget {
public:
    explicit AccountSetupAccountStep(viewmodels::AccountSetupModel& model, QWidget* parent = nullptr);

    void refresh();
    // The control of a focus target of this step; none for the others.
    QWidget* focusTarget(viewmodels::AccountSetupField field) const;

private:
    viewmodels::AccountSetupModel& model_;
    QLineEdit* displayName_;
    QLineEdit* email_;
    QLineEdit* username_;
    FormField* methodRow_;
    FormSegmentedControl* method_;
    FormField* passwordRow_;
    AccountSetupPasswordRow* password_;
    FormField* providerRow_;
    QComboBox* provider_;
    FormField* oauthRow_;
    QPushButton* connect_;
    QProgressBar* connectSpinner_;
    QLabel* connected_;
    InlineStatusCallout* oauthStatus_;
    InlineStatusCallout* providerHint_;
};

} // namespace varek::ui
