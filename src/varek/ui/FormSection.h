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

    // `alignment` keeps a button, say, at its own width.
    void addRow(QWidget* row, Qt::Alignment alignment = {});
    QLabel* titleLabel() const { return title_; }

private:
    QLabel* title_;
    QVBoxLayout* rows_;
};

} // namespace varek::ui
