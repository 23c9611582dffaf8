#include "varek/ui/MainWindow.h"

#include "varek/foundation/Localization.h"

#include <QApplication>
#include <QMenuBar>
#include <QSplitter>
#include <QString>

namespace varek::ui {

namespace {

QString uiText(const char* key, const char* englishDefault) {
    return QString::fromStdString(foundation::Localization::text(key, englishDefault));
}

QWidget* makePane(const char* objectName, int minimumWidth, QPalette::ColorRole background) {
    auto* pane = new QWidget;
    pane->setBackgroundRole(background);
    pane->setObjectName(objectName);
    pane->setMinimumWidth(minimumWidth);
    pane->setAutoFillBackground(true);
    return pane;
}

} // namespace

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent), sidebar_(makePane("sidebar", 180, QPalette::Window)),
      list_(makePane("messageList", 280, QPalette::Base)), reader_(makePane("reader", 360, QPalette::Base)) {
    setObjectName("mainWindow");
    setWindowTitle(uiText("app.name", "Varek"));

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName("paneSplitter");
    splitter->addWidget(sidebar_);
    splitter->addWidget(list_);
    splitter->addWidget(reader_);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setStretchFactor(2, 2);
    splitter->setChildrenCollapsible(false);
    setCentralWidget(splitter);

    auto* fileMenu = menuBar()->addMenu(uiText("menu.file", "File"));
    auto* quit = fileMenu->addAction(uiText("menu.file.quit", "Quit"));
    quit->setObjectName("quitAction");
    quit->setShortcut(QKeySequence::Quit);
    quit->setMenuRole(QAction::QuitRole);
    connect(quit, &QAction::triggered, qApp, &QApplication::quit, Qt::QueuedConnection);

    resize(1200, 760);
}

} // namespace varek::ui
