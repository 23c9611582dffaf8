#include "ostrel/imap/types/IMAPServerEvent.h"

namespace ostrel::imap {

std::optional<IMAPServerEvent> IMAPServerEvent::fromResponse(const Response& response) {
    if (auto* status = std::get_if<UntaggedStatus>(&response)) {
        if (status->status == Status::bye) return bye(status->text.text);
        if (status->status == Status::ok && status->text.hasCode("ALERT")) return alert(status->text.text);
        return std::nullopt;
    }
    auto* data = std::get_if<UntaggedData>(&response);
    if (data == nullptr) return std::nullopt;
    if (auto* count = std::get_if<MessageCountData>(data)) {
        switch (count->kind) {
        case MessageCountData::Kind::exists: return exists(count->number);
        case MessageCountData::Kind::recent: return recent(count->number);
        case MessageCountData::Kind::expunge: return expunge(SequenceNumber{count->number});
        }
    }
    if (auto* capability = std::get_if<CapabilityData>(data))
        return IMAPServerEvent::capability(capability->capabilities);
    return std::nullopt;
}

std::optional<IMAPServerEvent> ServerFetchAssembler::observe(const FetchEvent& event) {
    if (auto* start = std::get_if<FetchStart>(&event)) {
        currentSeq_ = start->byUid ? std::nullopt : std::optional(SequenceNumber{start->sequenceNumber});
        currentAttributes_.clear();
    } else if (auto* attribute = std::get_if<FetchAttribute>(&event)) {
        if (currentSeq_) currentAttributes_.push_back(*attribute);
    } else if (std::holds_alternative<FetchEnd>(event)) {
        std::optional<IMAPServerEvent> complete;
        // A malformed response still tells that the message changed (the
        // consumer reads it again), unless it named no message at all.
        if (currentSeq_ && currentSeq_->value != 0)
            complete = IMAPServerEvent::fetch(*currentSeq_, std::move(currentAttributes_));
        currentSeq_.reset();
        currentAttributes_.clear();
        return complete;
    }
    return std::nullopt;
}

} // namespace ostrel::imap
