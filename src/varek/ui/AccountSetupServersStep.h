#pragma once
// The add-account dialog's second step: discovery, the IMAP and SMTP
// servers, separate SMTP credentials and the connection security. It shows
// the model's state and hands every edit to the model.

#include "varek/viewmodels/AccountSetupModel.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace varek::ui {

class AccountSetupPasswordRow;
class FormField;
class FormSegmentedControl;
class InlineStatusCallout;

class AccountSetupServersStep : public QWidget {
public:
    explicit AccountSetupServersStep(viewmodels::AccountSetupModel& model, QWidget* parent = nullptr);

    void refresh();
    QWidget* focusTarget(viewmodels::AccountSetupField field) const;

private:
    QWidget* serverRow(QLineEdit*& host, QLineEdit*& port, const QString& hostPrompt, const char* objectName);

    viewmodels::AccountSetupModel& model_;
    QPushButton* discover_;
    QLabel* lockIcon_;
    QProgressBar* discoverSpinner_;
    QLabel* discoveryStatus_;
    InlineStatusCallout* awaitingHosts_;
    QPushButton* confirmHosts_;
    QWidget* serverBlocks_;
    QLineEdit* imapHost_ = nullptr;
    QLineEdit* imapPort_ = nullptr;
    QLineEdit* smtpHost_ = nullptr;
    QLineEdit* smtpPort_ = nullptr;
    QCheckBox* useIncoming_;
    FormField* smtpUsernameRow_;
    QLineEdit* smtpUsername_;
    FormField* smtpPasswordRow_;
    AccountSetupPasswordRow* smtpPassword_;
    QLabel* separateHelp_;
    QToolButton* securityToggle_;
    QWidget* securityOptions_;
    FormSegmentedControl* imapSecurity_;
    FormSegmentedControl* smtpSecurity_;
};

} // namespace varek::ui
