#include "varek/ui/FormSegmentedControl.h"

#include "varek/ui/PlainText.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSignalBlocker>

namespace varek::ui {

FormSegmentedControl::FormSegmentedControl(const QStringList& choices, const QString& accessibleName, QWidget* parent)
    : QWidget(parent), group_(new QButtonGroup(this)) {
    setAccessibleName(accessibleName);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int index = 0; index < choices.size(); ++index) {
        auto* button = new QPushButton(literalTitle(choices.at(index)));
        button->setCheckable(true);
        button->setAutoDefault(false);
        button->setAccessibleName(choices.at(index));
        button->setAccessibleDescription(accessibleName);
        group_->addButton(button, index);
        layout->addWidget(button);
        buttons_.push_back(button);
    }
    layout->addStretch();
    group_->setExclusive(true);
    connect(group_, &QButtonGroup::idClicked, this, &FormSegmentedControl::activated);
}

int FormSegmentedControl::currentIndex() const { return group_->checkedId(); }

void FormSegmentedControl::setCurrentIndex(int index) {
    const QSignalBlocker blocker(group_);
    if (auto* button = group_->button(index)) button->setChecked(true);
}

} // namespace varek::ui
