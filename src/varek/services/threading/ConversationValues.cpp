#include "varek/services/threading/ConversationValues.h"

namespace varek::services {

std::string ConversationEntryID::orderingText() const {
    if (const auto* messageID = std::get_if<MessageID>(&value)) return "message-id|" + messageID->value;
    if (const auto* local = std::get_if<Local>(&value)) return "local|" + local->id.toUpperString();
    return identityKey(MailSearchHit::Identity(std::get<RemoteMessageKey>(value)));
}

} // namespace varek::services

std::size_t
std::hash<varek::services::ConversationEntryID>::operator()(const varek::services::ConversationEntryID& id) const {
    using namespace varek::services;
    std::size_t payload = 0;
    if (const auto* messageID = std::get_if<ConversationEntryID::MessageID>(&id.value))
        payload = std::hash<std::string>()(messageID->value);
    else if (const auto* local = std::get_if<ConversationEntryID::Local>(&id.value))
        payload = std::hash<varek::store::Uuid>()(local->id);
    else
        payload = hashValue(std::get<RemoteMessageKey>(id.value));
    return hashCombine(id.value.index(), payload);
}
