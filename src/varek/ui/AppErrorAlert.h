#pragma once
// Shows the application-wide error of the shared state as a window-modal
// alert on its window: a newer error replaces the shown one, closing the
// alert clears the error (unless a newer one came), and a retry button
// appears only when the error has both its title and its action.

#include "varek/viewmodels/AppState.h"

#include <QObject>
#include <QPointer>

class QMessageBox;
class QWidget;

namespace varek::ui {

class AppErrorAlert : public QObject {
    Q_OBJECT

public:
    AppErrorAlert(viewmodels::AppState& state, QWidget* window);

    QMessageBox* shownAlert() const;

private:
    void show();

    viewmodels::AppState& state_;
    QWidget* window_;
    QPointer<QMessageBox> alert_;
    QByteArray shownID_;
};

} // namespace varek::ui
