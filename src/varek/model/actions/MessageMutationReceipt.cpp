#include "varek/model/actions/MessageMutationReceipt.h"

#include <nlohmann/json.hpp>

namespace varek::model {

std::string_view rawValue(MessageMutationCommand command)
{
    switch (command) {
    case MessageMutationCommand::nativeMove: return "nativeMove";
    case MessageMutationCommand::copy: return "copy";
    case MessageMutationCommand::storeDeleted: return "storeDeleted";
    case MessageMutationCommand::uidExpunge: return "uidExpunge";
    }
    return "nativeMove";
}

MessageMutationReceipt MessageMutationReceipt::insert(store::ObjectContext& context)
{
    return MessageMutationReceipt(insertEntity(context, entityName));
}

std::set<std::uint32_t> MessageMutationReceipt::destinationBaselineUIDs() const
{
    auto data = object_->optionalBytes("destinationBaselineUIDsData");
    if (!data)
        return {};
    nlohmann::json parsed = nlohmann::json::parse(data->begin(), data->end(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array())
        return {};
    std::set<std::uint32_t> uids;
    for (const auto& element : parsed) {
        // One value that is no 32-bit UID makes the whole list unreadable.
        if (!element.is_number_integer())
            return {};
        if (element.is_number_unsigned()) {
            auto value = element.get<std::uint64_t>();
            if (value > 4294967295ULL)
                return {};
            uids.insert(std::uint32_t(value));
        } else {
            auto value = element.get<std::int64_t>();
            if (value < 0 || value > 4294967295LL)
                return {};
            uids.insert(std::uint32_t(value));
        }
    }
    return uids;
}

void MessageMutationReceipt::setDestinationBaselineUIDs(const std::set<std::uint32_t>& uids)
{
    nlohmann::json array = nlohmann::json::array();
    for (std::uint32_t uid : uids)
        array.push_back(uid);
    std::string text = array.dump();
    object_->set("destinationBaselineUIDsData", store::Bytes(text.begin(), text.end()));
}

std::optional<IMAPMessageMutationObservationRequest> MessageMutationReceipt::observationRequest() const
{
    auto sourceUID = storedUIDValidity(object_->optionalInteger("sourceUID"));
    if (!sourceUID)
        return std::nullopt;
    IMAPMessageMutationObservationRequest request;
    request.sourceMailboxPath = requiredText(*object_, "sourceMailboxPath");
    request.sourceUIDValidity = storedUIDValidity(object_->optionalInteger("sourceUIDValidityRaw"));
    request.sourceUID = *sourceUID;
    request.destinationMailboxPath = object_->optionalString("destinationMailboxPath");
    request.destinationUIDValidity = storedUIDValidity(object_->optionalInteger("destinationUIDValidityRaw"));
    request.destinationUID = storedUIDValidity(object_->optionalInteger("destinationUIDRaw"));
    request.normalizedMessageID = object_->optionalString("normalizedMessageID");
    request.destinationBaselineUIDValidity =
        storedUIDValidity(object_->optionalInteger("destinationBaselineUIDValidityRaw"));
    request.destinationBaselineUIDs = destinationBaselineUIDs();
    return request;
}

void MessageMutationReceipt::recordStage(MessageMutationCommand command, store::Date now)
{
    object_->set("commandRaw", std::string(rawValue(command)));
    object_->set("stageRaw", std::string("preCommand"));
    setOptional(*object_, "certaintyRaw", std::optional<std::string>());
    object_->set("updatedAt", now);
    object_->set("attemptCount", attemptCount() + 1);
    setOptional(*object_, "lastErrorCodeRaw", std::optional<std::string>());
}

void MessageMutationReceipt::setDestinationUID(const IMAPMessageMutationObservation& observation, store::Date now)
{
    // 0 to 4294967295 counts as a known UID here, as for every stored UID
    // turned back into a 32-bit value.
    if (storedUIDValidity(destinationUIDRaw()))
        return;
    if (observation.destinationCandidateUIDs.size() != 1)
        return;
    setOptional(*object_, "destinationUIDValidityRaw",
                observation.destinationUIDValidity
                    ? std::optional<std::int64_t>(*observation.destinationUIDValidity)
                    : std::nullopt);
    object_->set("destinationUIDRaw", std::int64_t(observation.destinationCandidateUIDs.front()));
    object_->set("updatedAt", now);
}

std::optional<MessageMutationReceipt> MessageMutationReceipt::receiptForMessage(const store::Uuid& messageID,
                                                                                store::ObjectContext& context)
{
    store::FetchRequest request;
    request.entityName = std::string(entityName);
    request.predicate = store::Predicate::equal("messageID", messageID);
    request.limit = 1;
    auto rows = context.fetch(request);
    if (rows.empty())
        return std::nullopt;
    return MessageMutationReceipt(*rows.front());
}

void MessageMutationReceipt::deleteAllForAccount(const store::Uuid& accountID, store::ObjectContext& context)
{
    store::FetchRequest request;
    request.entityName = std::string(entityName);
    request.predicate = store::Predicate::equal("accountID", accountID);
    for (store::ManagedObject* row : context.fetch(request))
        context.deleteObject(*row);
}

} // namespace varek::model
