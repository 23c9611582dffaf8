#include "varek/ui/AccessibilityStatusAnnouncer.h"

#include <QAccessible>
#include <QTimer>
#include <QWidget>

namespace varek::ui {

namespace {

std::optional<QString> normalized(const std::optional<QString>& message) {
    if (!message) {
        return std::nullopt;
    }
    QString trimmed = message->trimmed();
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    return trimmed;
}

} // namespace

AccessibilityStatusAnnouncer::AccessibilityStatusAnnouncer(QWidget* statusWidget)
    : QObject(statusWidget), statusWidget_(statusWidget) {}

void AccessibilityStatusAnnouncer::setMessage(const std::optional<QString>& message) {
    auto key = normalized(message);
    if (started_ && key == key_) {
        return;
    }
    started_ = true;
    key_ = std::move(key);
    run(++generation_);
}

void AccessibilityStatusAnnouncer::run(quint64 generation) {
    if (!key_) {
        lastAnnouncement_.reset();
        return;
    }
    if (lastAnnouncement_ && !lastAnnouncement_->trimmed().isEmpty() && lastAnnouncement_->trimmed() == *key_) {
        return;
    }
    lastAnnouncement_ = key_;
    const QString message = *key_;
    // Let pending work run first; a newer message meanwhile supersedes this.
    QTimer::singleShot(0, this, [this, generation, message] {
        if (generation == generation_) {
            post(message);
        }
    });
}

void AccessibilityStatusAnnouncer::post(const QString& message) {
    statusWidget_->setAccessibleName(message);
    QAccessibleEvent nameChanged(statusWidget_, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&nameChanged);
    QAccessibleEvent alert(statusWidget_, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
    emit announced(message);
}

} // namespace varek::ui
