#include "varek/model/compose/ComposeRequest.h"

#include "varek/foundation/Base64.h"
#include "varek/foundation/Localization.h"
#include "varek/model/entities/RecordJson.h"
#include "varek/model/outbox/OutboxItem.h"

namespace varek::model {

namespace {

std::string base64Decoded(const std::string& text, const char* key) {
    auto bytes = foundation::base64Decoded(text);
    if (!bytes) {
        throw RecordDecodingError(std::string("The key \"") + key + "\" is not base64.");
    }
    return std::move(*bytes);
}

nlohmann::json mailtoJson(const foundation::MailtoData& mailto) {
    auto attachments = nlohmann::json::array();
    for (const auto& attachment : mailto.attachments) {
        attachments.push_back({{"filename", attachment.filename},
                               {"mimeType", attachment.mimeType},
                               {"data", foundation::base64Encoded(attachment.data)}});
    }
    return {{"to", mailto.to},           {"cc", mailto.cc},     {"bcc", mailto.bcc},
            {"subject", mailto.subject}, {"body", mailto.body}, {"attachments", std::move(attachments)}};
}

foundation::MailtoData mailtoFromJson(const nlohmann::json& object) {
    foundation::MailtoData mailto;
    mailto.to = json::requiredStringList(object, "to");
    mailto.cc = json::requiredStringList(object, "cc");
    mailto.bcc = json::requiredStringList(object, "bcc");
    mailto.subject = json::requiredString(object, "subject");
    mailto.body = json::requiredString(object, "body");
    const auto& attachments = json::requiredValue(object, "attachments");
    if (!attachments.is_array()) {
        throw RecordDecodingError("The key \"attachments\" is not an array.");
    }
    for (const auto& attachment : attachments) {
        mailto.attachments.push_back({json::requiredString(attachment, "filename"),
                                      json::requiredString(attachment, "mimeType"),
                                      base64Decoded(json::requiredString(attachment, "data"), "data")});
    }
    return mailto;
}

void putUuid(nlohmann::json& object, const char* key, const std::optional<Uuid>& value) {
    if (value) {
        object[key] = value->toUpperString();
    }
}

// A permanent store identity's URI; none for a row not saved yet.
std::optional<std::string> permanentURI(const Message& message) {
    const auto& objectId = message.object().objectId();
    const auto* context = message.object().context();
    if (objectId.temporary || context == nullptr) {
        return std::nullopt;
    }
    return context->store().uriRepresentation(objectId);
}

} // namespace

ComposeRequest::SenderUnavailable::SenderUnavailable()
    : std::runtime_error(foundation::Localization::text(
          "compose.error.context_sender_unavailable",
          "The account or sender identity for this response is unavailable. Enable or reconnect the original account "
          "before trying again.")) {}

ComposeRequest::ComposeRequest(Uuid id, ComposeMode mode, Sources sources) : id_(id), mode_(mode) {
    if (mode != ComposeMode::newMessage) {
        sources_.replyMessageObjectIDURI = std::move(sources.replyMessageObjectIDURI);
        sources_.replyMessageID = sources.replyMessageID;
        return;
    }
    const bool hasDraft = sources.draftMessageID || sources.draftMessageObjectIDURI;
    if (!sources.outboxItemID && !hasDraft && sources.mailto && sources.senderAccountID) {
        sources_.senderAccountID = sources.senderAccountID;
        sources_.senderIdentityID = sources.senderIdentityID;
    }
    if (sources.outboxItemID) {
        sources_.outboxItemID = sources.outboxItemID;
    } else if (hasDraft) {
        sources_.draftMessageID = sources.draftMessageID;
        sources_.draftMessageObjectIDURI = std::move(sources.draftMessageObjectIDURI);
    } else {
        sources_.mailto = std::move(sources.mailto);
    }
}

ComposeRequest ComposeRequest::forMessage(const Message& message, ComposeMode mode, Uuid id) {
    // A row not saved yet has no permanent identity: its id alone names it.
    return ComposeRequest(id, mode, {.replyMessageObjectIDURI = permanentURI(message), .replyMessageID = message.id()});
}

ComposeRequest ComposeRequest::forDraft(const Message& draft, Uuid id) {
    return ComposeRequest(id, ComposeMode::newMessage,
                          {.draftMessageObjectIDURI = permanentURI(draft), .draftMessageID = draft.id()});
}

ComposeRequest ComposeRequest::forOutboxItem(const OutboxItem& item) { return forOutboxItemID(item.id()); }

ComposeRequest ComposeRequest::forOutboxItemID(const Uuid& outboxItemID) {
    return ComposeRequest(outboxItemID, ComposeMode::newMessage, {.outboxItemID = outboxItemID});
}

bool ComposeRequest::isReopeningDraft() const {
    return mode_ == ComposeMode::newMessage && (sources_.draftMessageID || sources_.draftMessageObjectIDURI);
}

bool ComposeRequest::isEditingOutboxItem() const {
    return mode_ == ComposeMode::newMessage && sources_.outboxItemID.has_value();
}

std::pair<std::optional<EmailAccount>, std::optional<EmailIdentity>>
ComposeRequest::resolveSenderIdentity(const std::vector<EmailAccount>& accounts) const {
    if (!sources_.senderAccountID) {
        return {std::nullopt, std::nullopt};
    }
    for (const auto& account : accounts) {
        if (!account.isLive() || account.id() != *sources_.senderAccountID || !account.isEnabled() ||
            account.isLocalArchive()) {
            continue;
        }
        if (!sources_.senderIdentityID) {
            return {account, std::nullopt};
        }
        for (const auto& identity : account.identities()) {
            if (identity.isLive() && identity.id() == *sources_.senderIdentityID) {
                return {account, identity};
            }
        }
        throw SenderUnavailable();
    }
    throw SenderUnavailable();
}

std::optional<Message> ComposeRequest::resolveSourceMessage(const std::optional<std::string>& objectIDURI,
                                                            const std::optional<Uuid>& messageID,
                                                            store::ObjectContext& context) {
    if (objectIDURI) {
        try {
            const auto objectId = context.store().objectIdFromUri(*objectIDURI);
            if (objectId && objectId->entity->name == Message::entityName) {
                Message message(context.existingObject(*objectId));
                if (message.isLive() && (!messageID || message.id() == *messageID)) {
                    return message;
                }
            }
        } catch (const std::exception&) {
            // the lookup by id below is the fall-back
        }
    }
    if (!messageID) {
        return std::nullopt;
    }
    try {
        store::FetchRequest request(std::string(Message::entityName), store::Predicate::equal("id", *messageID));
        request.limit = 1;
        const auto rows = context.fetch(request);
        if (!rows.empty() && !rows.front()->isDeleted()) {
            return Message(*rows.front());
        }
    } catch (const std::exception&) {
        // a store failure means no message, never an error for the window
    }
    return std::nullopt;
}

nlohmann::json ComposeRequest::toJson() const {
    nlohmann::json object = {{"id", id_.toUpperString()}, {"mode", std::string(rawValue(mode_))}};
    json::putOptional(object, "replyMessageObjectIDURI", sources_.replyMessageObjectIDURI);
    putUuid(object, "replyMessageID", sources_.replyMessageID);
    json::putOptional(object, "draftMessageObjectIDURI", sources_.draftMessageObjectIDURI);
    putUuid(object, "draftMessageID", sources_.draftMessageID);
    putUuid(object, "outboxItemID", sources_.outboxItemID);
    if (sources_.mailto) {
        object["mailto"] = mailtoJson(*sources_.mailto);
    }
    putUuid(object, "senderAccountID", sources_.senderAccountID);
    putUuid(object, "senderIdentityID", sources_.senderIdentityID);
    return object;
}

ComposeRequest ComposeRequest::fromJson(const nlohmann::json& object) {
    const auto id = json::requiredUuid(object, "id");
    const auto mode = compositionModeFromRawValue(json::requiredString(object, "mode"));
    if (!mode) {
        throw RecordDecodingError("The key \"mode\" holds no known raw value.");
    }
    Sources sources;
    sources.replyMessageObjectIDURI = json::optionalString(object, "replyMessageObjectIDURI");
    sources.replyMessageID = json::optionalUuid(object, "replyMessageID");
    sources.draftMessageObjectIDURI = json::optionalString(object, "draftMessageObjectIDURI");
    sources.draftMessageID = json::optionalUuid(object, "draftMessageID");
    sources.outboxItemID = json::optionalUuid(object, "outboxItemID");
    if (auto found = object.find("mailto"); found != object.end() && !found->is_null()) {
        sources.mailto = mailtoFromJson(*found);
    }
    sources.senderAccountID = json::optionalUuid(object, "senderAccountID");
    sources.senderIdentityID = json::optionalUuid(object, "senderIdentityID");
    return ComposeRequest(id, *mode, std::move(sources));
}

std::string ComposeRequest::encoded() const { return encodeRecordJson(toJson()); }

std::size_t ComposeRequest::hashValue() const {
    return std::hash<std::string>()(toJson().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

} // namespace varek::model
