#pragma once

#include <QMainWindow>

class QSplitter;

namespace varek::ui {

// The three-pane main window: sidebar, message list, reader.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);

    QWidget* sidebarPane() const { return sidebar_; }
    QWidget* listPane() const { return list_; }
    QWidget* readerPane() const { return reader_; }

private:
    QWidget* sidebar_;
    QWidget* list_;
    QWidget* reader_;
};

} // namespace varek::ui
