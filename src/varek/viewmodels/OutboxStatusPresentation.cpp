#include "varek/viewmodels/OutboxStatusPresentation.h"

#include "varek/foundation/Localization.h"

namespace varek::viewmodels {

namespace {

using foundation::Localization;

// The four waits of a pending item, tested in this order.
enum class PendingState { undoWindow, scheduled, queued, retryWait };

PendingState pendingState(std::optional<Timestamp> scheduledSendAt, std::int64_t attemptCount,
                          std::optional<Timestamp> undoSendUntil, Timestamp now) {
    if (undoSendUntil && *undoSendUntil > now) {
        return PendingState::undoWindow;
    }
    if (scheduledSendAt && *scheduledSendAt > now) {
        return PendingState::scheduled;
    }
    if (attemptCount <= 0) {
        return PendingState::queued;
    }
    return PendingState::retryWait;
}

std::string text(const char* key, const char* english) { return Localization::text(key, english); }

OutboxStatusPresentation line(const char* titleKey, const char* title, const char* detailKey, const char* detail,
                              const char* image, OutboxStatusTone tone, std::optional<Timestamp> date = std::nullopt,
                              std::optional<OutboxStatusDateKind> kind = std::nullopt) {
    return {text(titleKey, title), text(detailKey, detail), image, tone, date, kind};
}

OutboxStatusPresentation deliveredLine(const char* detailKey, const char* detail, const char* image,
                                       OutboxStatusTone tone, std::optional<Timestamp> date = std::nullopt,
                                       std::optional<OutboxStatusDateKind> kind = std::nullopt) {
    return line("outbox.status.delivered.title", "Accepted by Server", detailKey, detail, image, tone, date, kind);
}

std::string editCommandTitle() { return text("outbox.action.edit", "Edit Message\u2026"); }
std::string removeCommandTitle() { return text("outbox.action.remove", "Remove from Outbox"); }
std::string queuedRemoval() {
    return text("outbox.removal.queued",
                "This permanently deletes the queued message and its locally stored attachments.");
}

OutboxActionPolicy policy(OutboxPrimaryAction action, const char* titleKey, const char* title, const char* image,
                          std::optional<std::string> edit, std::optional<std::string> remove,
                          std::optional<std::string> removal) {
    return {action, text(titleKey, title), std::string(image), std::move(edit), std::move(remove), std::move(removal)};
}

} // namespace

OutboxStatusPresentation OutboxStatusPresentation::make(OutboxStatus status, std::optional<Timestamp> scheduledSendAt,
                                                        std::optional<Timestamp> nextAttemptAt,
                                                        std::int64_t attemptCount,
                                                        std::optional<Timestamp> undoSendUntil, Timestamp now) {
    using Tone = OutboxStatusTone;
    using Kind = OutboxStatusDateKind;
    switch (status) {
    case OutboxStatus::pending:
        switch (pendingState(scheduledSendAt, attemptCount, undoSendUntil, now)) {
        case PendingState::undoWindow:
            return line("outbox.status.undo_send.title", "Sending Shortly", "outbox.status.undo_send.detail",
                        "You can still undo this send", "arrow.uturn.backward.circle", Tone::progress, undoSendUntil,
                        Kind::undoDeadline);
        case PendingState::scheduled:
            return line("outbox.status.scheduled.title", "Scheduled", "outbox.status.scheduled.detail",
                        "Waiting for its scheduled send time", "clock", Tone::neutral, scheduledSendAt,
                        Kind::scheduled);
        case PendingState::queued:
            return line("outbox.status.queued.title", "Queued", "outbox.status.queued.detail", "Waiting to send",
                        "tray.and.arrow.up", Tone::neutral);
        case PendingState::retryWait: {
            const bool future = nextAttemptAt && *nextAttemptAt > now;
            return line("outbox.status.retry_wait.title", "Waiting to Retry", "outbox.status.retry_wait.detail",
                        "Varek will retry automatically", "arrow.clockwise", Tone::warning,
                        future ? nextAttemptAt : std::nullopt,
                        future ? std::optional(Kind::nextAttempt) : std::nullopt);
        }
        }
        break;
    case OutboxStatus::sending:
        return line("outbox.status.sending.title", "Sending", "outbox.status.sending.detail",
                    "Submitting to the mail server", "paperplane", Tone::progress);
    case OutboxStatus::sentCopyPending:
        return deliveredLine("outbox.status.sent_copy_pending.detail", "Saving a server copy in Sent",
                             "checkmark.circle", Tone::success, nextAttemptAt, Kind::nextAttempt);
    case OutboxStatus::sentCopyFailed:
        return deliveredLine("outbox.status.sent_copy_failed.detail", "The server Sent copy needs attention",
                             "exclamationmark.arrow.triangle.2.circlepath", Tone::warning);
    case OutboxStatus::sentCopyUnknown:
        return line("outbox.status.sent_copy_unknown.title", "Check Sent Copy",
                    "outbox.status.sent_copy_unknown.detail", "The server APPEND response was inconclusive",
                    "questionmark.folder", Tone::warning);
    case OutboxStatus::sentCopySaved:
        return deliveredLine("outbox.status.sent_copy_saved.detail", "Sent copy saved; local cleanup remains",
                             "checkmark.circle", Tone::success);
    case OutboxStatus::deliveryUnknown:
        return line("outbox.status.delivery_unknown.title", "Check Delivery", "outbox.status.delivery_unknown.detail",
                    "The server response was inconclusive", "questionmark.circle", Tone::warning);
    case OutboxStatus::failed:
        return line("outbox.status.failed.title", "Send Failed", "outbox.status.failed.detail",
                    "Manual retry is required", "exclamationmark.circle", Tone::failure);
    }
    return {};
}

OutboxActionPolicy OutboxActionPolicy::make(OutboxStatus status, std::optional<Timestamp> scheduledSendAt,
                                            std::int64_t attemptCount, std::optional<Timestamp> undoSendUntil,
                                            Timestamp now) {
    using Action = OutboxPrimaryAction;
    switch (status) {
    case OutboxStatus::pending:
        switch (pendingState(scheduledSendAt, attemptCount, undoSendUntil, now)) {
        case PendingState::undoWindow:
            return policy(Action::undoSend, "outbox.action.undo_send", "Undo Send", "arrow.uturn.backward",
                          std::nullopt, std::nullopt, std::nullopt);
        case PendingState::scheduled:
            return policy(Action::sendNow, "outbox.action.send_now", "Send Now", "paperplane", editCommandTitle(),
                          text("outbox.action.cancel_scheduled", "Cancel Scheduled Send"),
                          text("outbox.removal.scheduled",
                               "This permanently deletes the scheduled message and its locally stored attachments. "
                               "It will not be sent."));
        case PendingState::queued:
            return policy(Action::sendNow, "outbox.action.send_now", "Send Now", "paperplane", editCommandTitle(),
                          removeCommandTitle(), queuedRemoval());
        case PendingState::retryWait:
            return policy(Action::retryDelivery, "outbox.action.retry_now", "Retry Now", "arrow.clockwise",
                          editCommandTitle(), removeCommandTitle(), queuedRemoval());
        }
        break;
    case OutboxStatus::sending: return {};
    case OutboxStatus::sentCopyPending:
        return policy(Action::retrySentCopy, "outbox.action.save_sent_now", "Save to Sent Now", "folder.badge.plus",
                      std::nullopt, text("outbox.action.stop_sent_copy", "Stop Saving Sent Copy"),
                      text("outbox.removal.sent_copy_pending",
                           "The message was already delivered. This stops Sent-copy attempts and removes the local "
                           "queue record; it cannot recall the message."));
    case OutboxStatus::sentCopyFailed:
        return policy(Action::retrySentCopy, "outbox.action.retry_sent_copy", "Retry Sent Copy", "arrow.clockwise",
                      std::nullopt, removeCommandTitle(),
                      text("outbox.removal.sent_copy_failed",
                           "The message was already delivered. This removes the local queue record and cannot "
                           "recall the message."));
    case OutboxStatus::sentCopyUnknown:
        return policy(Action::retryPotentialSentCopyDuplicate, "outbox.action.retry_sent_copy_anyway",
                      "Try Saving Again\u2026", "exclamationmark.arrow.triangle.2.circlepath", std::nullopt,
                      removeCommandTitle(),
                      text("outbox.removal.sent_copy_unknown",
                           "The message was already delivered. This removes Varek\u2019s local evidence of an "
                           "uncertain server Sent copy."));
    case OutboxStatus::sentCopySaved:
        return policy(Action::finishSentCopyCleanup, "outbox.action.finish_sent_copy_cleanup",
                      "Remove Completed Record", "checkmark.circle", std::nullopt, removeCommandTitle(),
                      text("outbox.removal.sent_copy_saved",
                           "The message was delivered and its server Sent copy was saved. This removes only "
                           "Varek\u2019s completed local queue record."));
    case OutboxStatus::deliveryUnknown:
        return policy(Action::retryPotentialDuplicate, "outbox.action.retry_anyway", "Retry Anyway",
                      "exclamationmark.arrow.triangle.2.circlepath", std::nullopt, removeCommandTitle(),
                      text("outbox.removal.delivery_unknown",
                           "This removes Varek\u2019s local queue record. It cannot recall a message that may "
                           "already have been delivered."));
    case OutboxStatus::failed:
        return policy(Action::retryDelivery, "outbox.action.retry_sending", "Retry Sending", "arrow.clockwise",
                      editCommandTitle(), text("outbox.action.delete_queued", "Delete Queued Message"),
                      queuedRemoval());
    }
    return {};
}

} // namespace varek::viewmodels
