#pragma once
// The window-modal sheet that asks for a mailbox name; its state and rules are
// the view model's.

#include "varek/viewmodels/MailboxNameEditorModel.h"

#include <QDialog>

#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;

namespace varek::ui {

class MailboxNameEditorSheet : public QDialog {
    Q_OBJECT

public:
    MailboxNameEditorSheet(std::unique_ptr<viewmodels::MailboxNameEditorModel> model, QWidget* parent);
    ~MailboxNameEditorSheet() override;

    viewmodels::MailboxNameEditorModel& model() { return *model_; }

protected:
    void reject() override;

private:
    void refresh();

    std::unique_ptr<viewmodels::MailboxNameEditorModel> model_;
    QLineEdit* field_;
    QLabel* error_;
    QPushButton* cancel_;
    QPushButton* confirm_;
};

} // namespace varek::ui
