#pragma once
// The window-modal editor of a smart mailbox; its state and rules are the view
// model's. The condition rows are rebuilt from the model on every add or
// remove.

#include <QDialog>

#include <memory>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace varek::viewmodels {
class SmartMailboxEditorModel;
}

namespace varek::ui {

class SmartMailboxEditorDialog : public QDialog {
    Q_OBJECT

public:
    SmartMailboxEditorDialog(std::unique_ptr<viewmodels::SmartMailboxEditorModel> model, QWidget* parent);
    ~SmartMailboxEditorDialog() override;

    viewmodels::SmartMailboxEditorModel& model() { return *model_; }
    void accept() override;

private:
    void rebuildConditions();
    void refreshValidation();

    std::unique_ptr<viewmodels::SmartMailboxEditorModel> model_;
    QLineEdit* name_;
    QComboBox* match_;
    QWidget* conditions_;
    QVBoxLayout* conditionsLayout_;
    QGroupBox* options_;
    QCheckBox* includeTrash_;
    QCheckBox* includeSent_;
    QLabel* validation_;
    QPushButton* ok_;
};

} // namespace varek::ui
