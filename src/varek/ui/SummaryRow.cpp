#include "varek/ui/SummaryRow.h"

#include "varek/ui/FormStyle.h"

#include <QHBoxLayout>
#include <QLabel>

namespace varek::ui {

SummaryRow::SummaryRow(const QString& label, const QString& value, QWidget* parent)
    : QWidget(parent), label_(plainLabel(label, TextStyle::subheadline)),
      value_(plainLabel({}, TextStyle::subheadline)) {
    useSecondaryText(*label_);
    label_->setFixedWidth(labelWidth);
    label_->setAlignment(Qt::AlignRight | Qt::AlignTop);
    value_->setWordWrap(true);
    value_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    value_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Both labels in one font and aligned to the top share their first
    // baseline.
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(label_, 0, Qt::AlignTop);
    layout->addWidget(value_, 1, Qt::AlignTop);
    readAsOneElement(*this);
    setValue(value);
}

void SummaryRow::setValue(const QString& value) {
    value_->setText(value);
    setAccessibleName(label_->text() + QStringLiteral(": ") + value);
}

QString SummaryRow::value() const { return value_->text(); }

} // namespace varek::ui
