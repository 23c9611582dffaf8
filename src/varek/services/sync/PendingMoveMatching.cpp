// Matching fetched headers to local rows that are not yet known by their
// server UID: rows moved here locally, and Sent copies saved before the
// server's copy showed up.
#include "varek/foundation/Log.h"
#include "varek/foundation/UnicodeText.h"
#include "varek/model/actions/MessagePendingAction.h"
#include "varek/services/sync/SyncEngine.h"

#include <algorithm>
#include <chrono>

namespace varek::services {

namespace {

std::string trimmed(std::string_view text) { return foundation::trimmingWhitespaceAndNewlines(text); }

std::string lowered(std::string_view text) { return foundation::lowercased(text); }

bool sameSentMessage(const model::Message& copy, const IMAPMessageHeader& header) {
    if (trimmed(copy.subject()) != trimmed(header.subject)) return false;
    if (lowered(copy.fromAddress()) != lowered(header.fromAddress)) return false;
    std::vector<std::string> headerTo;
    for (const auto& address : header.toAddresses)
        headerTo.push_back(lowered(address));
    for (const auto& address : copy.toAddresses()) {
        if (std::find(headerTo.begin(), headerTo.end(), lowered(address)) == headerTo.end()) return false;
    }
    const auto date = copy.date();
    if (!date) return false;
    const auto apart = std::chrono::abs(std::chrono::duration_cast<std::chrono::microseconds>(
        *date - std::chrono::time_point_cast<std::chrono::microseconds>(header.date)));
    return apart <= std::chrono::seconds(900);
}

} // namespace

std::unordered_map<std::string, model::Message>
SyncEngine::pendingMoveInsByMessageID(const std::vector<model::Message>& candidates, const model::Mailbox& mailbox) {
    static const auto logger = foundation::Log::category("sync-engine");
    std::unordered_map<std::string, model::Message> byID;
    bool duplicate = false;
    for (const auto& row : candidates) {
        if (!row.isLive() ||
            model::messagePendingActionFromRawValue(row.pendingActionRaw()) != model::MessagePendingAction::move ||
            row.pendingActionStatusRaw() == model::rawValue(model::MessagePendingActionStatus::failed))
            continue;
        if (!row.pendingDestinationIs(mailbox)) continue;
        const auto messageId = row.messageId();
        if (!messageId) continue;
        const auto [held, inserted] = byID.emplace(*messageId, row);
        if (inserted) continue;
        duplicate = true;
        const auto distantPast = model::Message::distantPast();
        const auto date = row.object().optional(store::keys::message::pendingActionDate).value_or(distantPast);
        const auto heldDate =
            held->second.object().optional(store::keys::message::pendingActionDate).value_or(distantPast);
        if (date > heldDate) held->second = row;
    }
    if (duplicate) logger->error("Duplicate pending move entries for one Message-ID; choosing latest pending action");
    return byID;
}

std::optional<std::size_t> SyncEngine::matchLocalSentCopy(const IMAPMessageHeader& header,
                                                          const std::vector<model::Message>& sentCopies) {
    if (const auto wanted = lowered(trimmed(header.messageId.value_or(""))); !wanted.empty()) {
        for (std::size_t i = 0; i < sentCopies.size(); ++i) {
            const auto own = lowered(trimmed(sentCopies[i].messageId().value_or("")));
            if (!own.empty() && own == wanted) return i;
        }
    }
    for (std::size_t i = 0; i < sentCopies.size(); ++i) {
        if (sameSentMessage(sentCopies[i], header)) return i;
    }
    return std::nullopt;
}

} // namespace varek::services
