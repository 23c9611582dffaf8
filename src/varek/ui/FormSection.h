#pragma once
// A titled group of form rows: the title as a heading, then the rows.

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace varek::ui {

class FormSection : public QWidget {
    Q_OBJECT

public:
    explicit FormSection(const QString& title, QWidget* parent = nullptr);

    void addRow(QWidget* row);
    QLabel* titleLabel() const { return title_; }

private:
    QLabel* title_;
    QVBoxLayout* rows_;
};

} // namespace varek::ui
