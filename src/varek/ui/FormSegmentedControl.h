#pragma once
// A row of mutually exclusive choices drawn as joined buttons, for a short
// pick such as a sign-in method or a connection security. Each choice is a
// button in the tab order; the group carries the accessible name.

#include <QWidget>

#include <vector>

class QButtonGroup;
class QPushButton;

namespace varek::ui {

class FormSegmentedControl : public QWidget {
    Q_OBJECT

public:
    FormSegmentedControl(const QStringList& choices, const QString& accessibleName, QWidget* parent = nullptr);

    int currentIndex() const;
    // Without emitting activated().
    void setCurrentIndex(int index);
    QPushButton* button(int index) const { return buttons_.at(static_cast<std::size_t>(index)); }

signals:
    // The user picked the choice.
    void activated(int index);

private:
    QButtonGroup* group_;
    std::vector<QPushButton*> buttons_;
};

} // namespace varek::ui
