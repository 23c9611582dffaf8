#include "varek/ui/FormSection.h"

#include "varek/ui/FormStyle.h"

#include <QLabel>
#include <QVBoxLayout>

namespace varek::ui {

FormSection::FormSection(const QString& title, QWidget* parent)
    : QWidget(parent), title_(plainLabel(title, TextStyle::subheadline, true, LabelRole::heading)),
      rows_(new QVBoxLayout) {
    title_->setAccessibleName(title);
    rows_->setSpacing(10);
    rows_->setContentsMargins(0, 0, 0, 0);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(title_);
    layout->addLayout(rows_);
}

void FormSection::addRow(QWidget* row, Qt::Alignment alignment) { rows_->addWidget(row, 0, alignment); }

} // namespace varek::ui
