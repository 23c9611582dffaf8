#include "varek/model/actions/MessageMutationReceipt.h"

#include "varek/model/entities/StoredUnsigned32.h"

#include <nlohmann/json.hpp>

namespace varek::model {

std::string_view rawValue(MessageMutationCommand command) {
    switch (command) {
    case MessageMutationCommand::nativeMove: return "nativeMove";
    case MessageMutationCommand::copy: return "copy";
    case MessageMutationCommand::storeDeleted: return "storeDeleted";
    case MessageMutationCommand::uidExpunge: return "uidExpunge";
    }
    return "nativeMove";
}

MessageMutationReceipt MessageMutationReceipt::insert(store::ObjectContext& context) {
    return MessageMutationReceipt(insertEntity(context, entityName));
}

std::set<std::uint32_t> MessageMutationReceipt::destinationBaselineUIDs() const {
    auto data = object_->optional(store::keys::messageMutationReceipt::destinationBaselineUIDsData);
    if (!data) return {};
    nlohmann::json parsed = nlohmann::json::parse(data->begin(), data->end(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array()) return {};
    std::set<std::uint32_t> uids;
    for (const auto& element : parsed) {
        // One value that is no 32-bit UID makes the whole list unreadable.
        if (!element.is_number_integer()) return {};
        if (element.is_number_unsigned()) {
            auto value = element.get<std::uint64_t>();
            if (value > 4294967295ULL) return {};
            uids.insert(std::uint32_t(value));
        } else {
            auto value = element.get<std::int64_t>();
            if (value < 0 || value > 4294967295LL) return {};
            uids.insert(std::uint32_t(value));
        }
    }
    return uids;
}

void MessageMutationReceipt::setDestinationBaselineUIDs(const std::set<std::uint32_t>& uids) {
    nlohmann::json array = nlohmann::json::array();
    for (std::uint32_t uid : uids)
        array.push_back(uid);
    std::string text = array.dump();
    object_->set(store::keys::messageMutationReceipt::destinationBaselineUIDsData,
                 store::Bytes(text.begin(), text.end()));
}

std::optional<IMAPMessageMutationObservationRequest> MessageMutationReceipt::observationRequest() const {
    auto sourceUID = storedUnsigned32(object_->optional(store::keys::messageMutationReceipt::sourceUID));
    if (!sourceUID) return std::nullopt;
    IMAPMessageMutationObservationRequest request;
    request.sourceMailboxPath = requiredText(*object_, store::keys::messageMutationReceipt::sourceMailboxPath);
    request.sourceUIDValidity =
        storedUIDValidity(object_->optional(store::keys::messageMutationReceipt::sourceUIDValidityRaw));
    request.sourceUID = *sourceUID;
    request.destinationMailboxPath = object_->optional(store::keys::messageMutationReceipt::destinationMailboxPath);
    request.sourceMailboxServerName = object_->optional(store::keys::messageMutationReceipt::sourceMailboxServerName);
    request.destinationMailboxServerName =
        object_->optional(store::keys::messageMutationReceipt::destinationMailboxServerName);
    request.destinationUIDValidity =
        storedUIDValidity(object_->optional(store::keys::messageMutationReceipt::destinationUIDValidityRaw));
    request.destinationUID =
        storedUnsigned32(object_->optional(store::keys::messageMutationReceipt::destinationUIDRaw));
    request.normalizedMessageID = object_->optional(store::keys::messageMutationReceipt::normalizedMessageID);
    request.destinationBaselineUIDValidity =
        storedUIDValidity(object_->optional(store::keys::messageMutationReceipt::destinationBaselineUIDValidityRaw));
    request.destinationBaselineUIDs = destinationBaselineUIDs();
    return request;
}

void MessageMutationReceipt::recordStage(MessageMutationCommand command, store::Date now) {
    object_->set(store::keys::messageMutationReceipt::commandRaw, std::string(rawValue(command)));
    object_->set(store::keys::messageMutationReceipt::stageRaw, std::string("preCommand"));
    object_->set(store::keys::messageMutationReceipt::certaintyRaw, std::optional<std::string>());
    object_->set(store::keys::messageMutationReceipt::updatedAt, now);
    object_->set(store::keys::messageMutationReceipt::attemptCount, attemptCount() + 1);
    object_->set(store::keys::messageMutationReceipt::lastErrorCodeRaw, std::optional<std::string>());
}

void MessageMutationReceipt::setDestinationUID(const IMAPMessageMutationObservation& observation, store::Date now) {
    // 0 to 4294967295 counts as a known UID here, as for every stored UID
    // turned back into a 32-bit value.
    if (storedUnsigned32(destinationUIDRaw())) return;
    if (observation.destinationCandidateUIDs.size() != 1) return;
    object_->set(store::keys::messageMutationReceipt::destinationUIDValidityRaw,
                 observation.destinationUIDValidity ? std::optional<std::int64_t>(*observation.destinationUIDValidity)
                                                    : std::nullopt);
    object_->set(store::keys::messageMutationReceipt::destinationUIDRaw,
                 std::int64_t(observation.destinationCandidateUIDs.front()));
    object_->set(store::keys::messageMutationReceipt::updatedAt, now);
}

std::optional<MessageMutationReceipt> MessageMutationReceipt::receiptForMessage(const store::Uuid& messageID,
                                                                                store::ObjectContext& context) {
    store::FetchRequest request;
    request.entityName = std::string(entityName);
    request.predicate = store::Predicate::equal("messageID", messageID);
    request.limit = 1;
    auto rows = context.fetch(request);
    if (rows.empty()) return std::nullopt;
    return MessageMutationReceipt(*rows.front());
}

void MessageMutationReceipt::deleteAllForAccount(const store::Uuid& accountID, store::ObjectContext& context) {
    store::FetchRequest request;
    request.entityName = std::string(entityName);
    request.predicate = store::Predicate::equal("accountID", accountID);
    for (store::ManagedObject* row : context.fetch(request))
        context.deleteObject(*row);
}

} // namespace varek::model
