#pragma once
// A caption and a value side by side, read by screen readers as one element.
// The value is shown as the plain text it is.

#include <QWidget>

class QLabel;

namespace varek::ui {

class SummaryRow : public QWidget {
    Q_OBJECT

public:
    static constexpr int labelWidth = 80;

    SummaryRow(const QString& label, const QString& value, QWidget* parent = nullptr);

    void setValue(const QString& value);
    QString value() const;
    QLabel* valueLabel() const { return value_; }

private:
    QLabel* label_;
    QLabel* value_;
};

} // namespace varek::ui
