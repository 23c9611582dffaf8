#pragma once
// The window-modal add-account dialog: a header, the step's progress, the
// three steps (account, servers, verify) in a stacked area that scrolls only
// when a step outgrows it, and the footer (Cancel, Back, and the primary
// action the model names). Every control shows the model's state and hands
// edits and presses to the model; the keyboard focus follows the model's
// focus target, and status changes reach screen readers through an
// AccessibilityStatusAnnouncer.
//
// The dialog owns the model. Closing it (Cancel, Escape) saves nothing and
// stops nothing: a task still running writes to a model that is gone, which
// it notices. After a save the model asks to be dismissed and the dialog
// accepts.

#include "varek/viewmodels/AccountSetupModel.h"

#include <QDialog>

#include <memory>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedWidget;

namespace varek::ui {

class AccessibilityStatusAnnouncer;
class AccountSetupAccountStep;
class AccountSetupServersStep;
class AccountSetupVerifyStep;

class AccountSetupDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int fixedWidth = 580;
    static constexpr int fixedHeight = 560;

    explicit AccountSetupDialog(std::unique_ptr<viewmodels::AccountSetupModel> model, QWidget* parent = nullptr);
    ~AccountSetupDialog() override;

    viewmodels::AccountSetupModel& model() { return *model_; }
    // One scroll area a step, in step order.
    QStackedWidget* steps() const { return steps_; }
    QScrollArea* stepArea() const;
    AccountSetupVerifyStep* verifyStep() const { return verify_; }
    QPushButton* primaryButton() const { return primary_; }
    QPushButton* backButton() const { return back_; }
    QPushButton* cancelButton() const { return cancel_; }
    QWidget* progressBlock() const { return progress_; }
    AccessibilityStatusAnnouncer* announcer() const { return announcer_; }
    // The control that a focus target names.
    QWidget* focusTarget(viewmodels::AccountSetupField field) const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void applyFocus();
    void noteFocus(QWidget* now);

    std::unique_ptr<viewmodels::AccountSetupModel> model_;
    QLabel* stepTitle_ = nullptr;
    QLabel* stepProgress_ = nullptr;
    QProgressBar* stepBar_ = nullptr;
    QWidget* progress_ = nullptr;
    QStackedWidget* steps_ = nullptr;
    AccountSetupAccountStep* account_ = nullptr;
    AccountSetupServersStep* servers_ = nullptr;
    AccountSetupVerifyStep* verify_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* back_ = nullptr;
    QPushButton* primary_ = nullptr;
    QProgressBar* primarySpinner_ = nullptr;
    AccessibilityStatusAnnouncer* announcer_ = nullptr;
    std::optional<viewmodels::AccountSetupStep> shownStep_;
    bool refreshing_ = false;
    std::optional<viewmodels::AccountSetupField> appliedFocus_;
};

} // namespace varek::ui
