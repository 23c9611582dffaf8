#include "varek/ui/AppErrorAlert.h"

#include <QMessageBox>
#include <QPushButton>

namespace varek::ui {

AppErrorAlert::AppErrorAlert(viewmodels::AppState& state, QWidget* window)
    : QObject(window), state_(state), window_(window) {
    connect(&state_, &viewmodels::AppState::presentedErrorChanged, this, &AppErrorAlert::show);
    show();
}

QMessageBox* AppErrorAlert::shownAlert() const { return alert_.data(); }

void AppErrorAlert::show() {
    const auto& error = state_.presentedError();
    const auto id = error ? QByteArray::fromStdString(error->id.toUpperString()) : QByteArray();
    if (error && id == shownID_ && alert_) return;
    if (alert_) alert_->close();
    if (!error) return;
    shownID_ = id;
    auto* alert = new QMessageBox(QMessageBox::Warning, QString::fromStdString(error->title),
                                  QString::fromStdString(error->message), QMessageBox::NoButton, window_);
    alert->setObjectName("appErrorAlert");
    alert->setTextFormat(Qt::PlainText);
    alert->setWindowModality(Qt::WindowModal);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    if (error->offersAction()) {
        auto* retry = alert->addButton(QString::fromStdString(*error->actionTitle), QMessageBox::AcceptRole);
        connect(retry, &QPushButton::clicked, this, [action = error->action] { action(); });
        alert->addButton(QMessageBox::Cancel);
    } else {
        alert->addButton(QMessageBox::Ok);
    }
    connect(alert, &QMessageBox::finished, this, [this, id] {
        const auto& current = state_.presentedError();
        if (current && QByteArray::fromStdString(current->id.toUpperString()) == id)
            state_.setPresentedError(std::nullopt);
    });
    alert_ = alert;
    alert->open();
}

} // namespace varek::ui

// Compiled here, after the task headers, rather than beside Qt-only files.
#include "moc_AppErrorAlert.cpp"
