#pragma once

#include "varek/model/entities/ReferenceDate.h"
#include "varek/model/outbox/OutboxStatus.h"

#include <cstdint>
#include <optional>
#include <string>

namespace varek::viewmodels {

using model::OutboxStatus;

using model::Timestamp;

enum class OutboxStatusTone { neutral, progress, success, warning, failure };

enum class OutboxStatusDateKind { scheduled, nextAttempt, undoDeadline };

enum class OutboxPrimaryAction {
    undoSend,
    sendNow,
    retryDelivery,
    retryPotentialDuplicate,
    retryPotentialSentCopyDuplicate,
    retrySentCopy,
    finishSentCopyCleanup,
};

// The status line of an outbox item. `systemImage` is a symbol name that
// the widget layer maps to an icon.
struct OutboxStatusPresentation {
    std::string title;
    std::string detail;
    std::string systemImage;
    OutboxStatusTone tone = OutboxStatusTone::neutral;
    std::optional<Timestamp> relevantDate;
    std::optional<OutboxStatusDateKind> dateKind;

    friend bool operator==(const OutboxStatusPresentation&, const OutboxStatusPresentation&) = default;

    // Callers pass `pending` for a status that does not parse.
    static OutboxStatusPresentation make(OutboxStatus status, std::optional<Timestamp> scheduledSendAt,
                                         std::optional<Timestamp> nextAttemptAt, std::int64_t attemptCount,
                                         std::optional<Timestamp> undoSendUntil, Timestamp now);
};

// The commands offered for an outbox item; absent fields are not offered.
struct OutboxActionPolicy {
    std::optional<OutboxPrimaryAction> primaryAction;
    std::optional<std::string> primaryTitle;
    std::optional<std::string> primarySystemImage;
    std::optional<std::string> editTitle;
    std::optional<std::string> removeTitle;
    std::optional<std::string> removalMessage;

    friend bool operator==(const OutboxActionPolicy&, const OutboxActionPolicy&) = default;

    static OutboxActionPolicy make(OutboxStatus status, std::optional<Timestamp> scheduledSendAt,
                                   std::int64_t attemptCount, std::optional<Timestamp> undoSendUntil, Timestamp now);
};

} // namespace varek::viewmodels
