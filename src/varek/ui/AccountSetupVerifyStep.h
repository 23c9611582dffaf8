#pragma once
// The add-account dialog's last step: a summary of the inputs as typed and
// the status of the sign-in test (ready, running, passed, failed with the
// reason).

#include "varek/viewmodels/AccountSetupModel.h"

#include <QWidget>

#include <vector>

class QLabel;
class QStackedWidget;

namespace varek::ui {

class SummaryRow;

class AccountSetupVerifyStep : public QWidget {
public:
    explicit AccountSetupVerifyStep(viewmodels::AccountSetupModel& model, QWidget* parent = nullptr);

    void refresh();
    // The page of the status area shown: 0 ready, 1 verifying, 2 success,
    // 3 failure.
    int statusPage() const;
    QString failureText() const;

private:
    // Symbols and tinted titles in the colours of the current palette.
    void restyle();

    viewmodels::AccountSetupModel& model_;
    QLabel* readyIcon_ = nullptr;
    QLabel* successIcon_ = nullptr;
    QLabel* successTitle_ = nullptr;
    QLabel* failureIcon_ = nullptr;
    QLabel* failureTitle_ = nullptr;
    std::vector<SummaryRow*> rows_;
    QStackedWidget* status_;
    QLabel* failure_;
};

} // namespace varek::ui
