#pragma once
// The control strip above the message rows: the count line, the quick
// filter (joined buttons, or a pop-up menu when the strip is too narrow for
// them), the sort order menu and the threaded view switch. It shows the
// list's values and writes the user's picks back to the list's model.

#include <QWidget>

#include <memory>

namespace varek::viewmodels {
enum class MessageFilter;
struct MessageListFilterToolbar;
} // namespace varek::viewmodels

class QActionGroup;
class QButtonGroup;
class QComboBox;
class QLabel;
class QToolButton;

namespace varek::ui {

class MessageListFilterBar : public QWidget {
    Q_OBJECT

public:
    explicit MessageListFilterBar(QWidget* parent = nullptr);
    ~MessageListFilterBar() override;

    // The values shown; setting them emits nothing.
    void setValues(const viewmodels::MessageListFilterToolbar& values);
    const viewmodels::MessageListFilterToolbar& values() const { return *values_; }

    QLabel* countLine() const { return count_; }
    // The joined filter buttons, one per filter in the pickers' order.
    QWidget* filterPicker() const { return picker_; }
    QToolButton* filterButton(int index) const;
    QComboBox* compactFilterMenu() const { return compact_; }
    QToolButton* sortMenu() const { return sort_; }
    QToolButton* threadedToggle() const { return threaded_; }
    // Whether the compact row (the pop-up filter menu) stands in for the
    // joined buttons.
    bool isCompact() const;

signals:
    void filterPicked(viewmodels::MessageFilter filter);
    void sortPicked(bool newestFirst);
    void threadedToggled(bool threaded);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void chooseRow();

    std::unique_ptr<viewmodels::MessageListFilterToolbar> values_;
    QLabel* count_;
    QWidget* picker_;
    QButtonGroup* pickerButtons_;
    QComboBox* compact_;
    QToolButton* sort_;
    QActionGroup* sortOrders_;
    QToolButton* threaded_;
};

} // namespace varek::ui
