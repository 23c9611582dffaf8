#pragma once
// The first-run onboarding as a window-modal sheet over the main window: a
// header with the title and the progress, one page per step in a scrolling
// stack, the outcome of the last action, and a footer with "Skip for Now",
// "Back" and the primary button (Return). Escape does not close it: it ends
// only through its model's completion. Its state and rules are the model's.

#include "varek/viewmodels/OnboardingModel.h"

#include <QDialog>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QButtonGroup;
class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace varek::ui {

class AccessibilityStatusAnnouncer;

class OnboardingSheet : public QDialog {
    Q_OBJECT

public:
    OnboardingSheet(std::unique_ptr<viewmodels::OnboardingModel> model, QWidget* parent);
    ~OnboardingSheet() override;

    viewmodels::OnboardingModel& model() { return *model_; }
    QStackedWidget* pages() const { return pages_; }
    QWidget* page(viewmodels::OnboardingStep step) const;
    QPushButton* primaryButton() const { return primary_; }

protected:
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* buildPage(viewmodels::OnboardingStep step);
    void fillAccounts();
    void refresh();

    std::unique_ptr<viewmodels::OnboardingModel> model_;
    QLabel* progress_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    std::map<viewmodels::OnboardingStep, QWidget*> pageWidgets_;
    std::map<viewmodels::OnboardingStep, QLabel*> headings_;
    QLabel* identityTitle_ = nullptr;
    QLabel* identityDetail_ = nullptr;
    QPushButton* keyManager_ = nullptr;
    QVBoxLayout* accountList_ = nullptr;
    QButtonGroup* choices_ = nullptr;
    QLabel* choiceDetail_ = nullptr;
    QPushButton* keychain_ = nullptr;
    QPushButton* notifications_ = nullptr;
    QPushButton* defaultMail_ = nullptr;
    QPushButton* support_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* error_ = nullptr;
    QWidget* footer_ = nullptr;
    QPushButton* back_ = nullptr;
    QPushButton* primary_ = nullptr;
    AccessibilityStatusAnnouncer* announcer_ = nullptr;
    std::optional<viewmodels::OnboardingStep> shownStep_;
    std::optional<std::vector<std::string>> filledAccounts_;
};

} // namespace varek::ui
