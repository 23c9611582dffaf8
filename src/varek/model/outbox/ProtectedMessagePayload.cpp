#include "varek/model/outbox/ProtectedMessagePayload.h"

#include "varek/model/entities/RecordJson.h"
#include "varek/model/security/SealedRecord.h"
#include "varek/store/SecureLocalFileStore.h"

namespace varek::model {

namespace {

template <class Enum, class Parse>
Enum requiredRaw(const nlohmann::json& object, const char* key, Parse parse) {
    auto value = parse(json::requiredString(object, key));
    if (!value) {
        throw RecordDecodingError(std::string("The key \"") + key + "\" holds no known raw value.");
    }
    return *value;
}

template <class Enum, class Parse>
std::optional<Enum> optionalRaw(const nlohmann::json& object, const char* key, Parse parse) {
    auto text = json::optionalString(object, key);
    if (!text) {
        return std::nullopt;
    }
    auto value = parse(*text);
    if (!value) {
        throw RecordDecodingError(std::string("The key \"") + key + "\" holds no known raw value.");
    }
    return value;
}

} // namespace

nlohmann::json ProtectedDraftPayload::toJson() const {
    nlohmann::json object = {
        {"subject", subject},
        {"body", body},
        {"isHTML", isHTML},
        {"composeFormat", std::string(rawValue(composeFormat))},
        {"toAddresses", toAddresses},
        {"ccAddresses", ccAddresses},
        {"bccAddresses", bccAddresses},
        {"references", references},
        {"includeSignature", includeSignature},
    };
    if (senderIdentityID) {
        object["senderIdentityID"] = senderIdentityID->toUpperString();
    }
    json::putOptional(object, "inReplyTo", inReplyTo);
    if (encryptionMode) {
        object["encryptionMode"] = std::string(rawValue(*encryptionMode));
    }
    json::putOptional(object, "shouldSign", shouldSign);
    return object;
}

ProtectedDraftPayload ProtectedDraftPayload::fromJson(const nlohmann::json& object) {
    ProtectedDraftPayload draft;
    draft.senderIdentityID = json::optionalUuid(object, "senderIdentityID");
    draft.subject = json::requiredString(object, "subject");
    draft.body = json::requiredString(object, "body");
    draft.isHTML = json::requiredBool(object, "isHTML");
    draft.composeFormat = requiredRaw<ComposeFormat>(object, "composeFormat", composeFormatFromRawValue);
    draft.toAddresses = json::requiredStringList(object, "toAddresses");
    draft.ccAddresses = json::requiredStringList(object, "ccAddresses");
    draft.bccAddresses = json::requiredStringList(object, "bccAddresses");
    draft.inReplyTo = json::optionalString(object, "inReplyTo");
    draft.references = json::requiredStringList(object, "references");
    draft.encryptionMode = optionalRaw<EncryptionMode>(object, "encryptionMode", encryptionModeFromRawValue);
    draft.shouldSign = json::optionalBool(object, "shouldSign");
    draft.includeSignature = json::requiredBool(object, "includeSignature");
    return draft;
}

nlohmann::json ProtectedPreparedDelivery::toJson() const {
    nlohmann::json object = {
        {"messageContent", messageContent},
        {"envelopeSender", envelopeSender},
        {"envelopeRecipients", envelopeRecipients},
        {"plainBody", plainBody},
        {"encryptionMode", std::string(rawValue(encryptionMode))},
        {"isSigned", isSigned},
        {"preparedAt", json::timestampValue(preparedAt)},
    };
    json::putOptional(object, "htmlBody", htmlBody);
    if (encryptionMethod) {
        object["encryptionMethod"] = std::string(rawValue(*encryptionMethod));
    }
    return object;
}

ProtectedPreparedDelivery ProtectedPreparedDelivery::fromJson(const nlohmann::json& object) {
    ProtectedPreparedDelivery delivery;
    delivery.messageContent = json::requiredString(object, "messageContent");
    delivery.envelopeSender = json::requiredString(object, "envelopeSender");
    delivery.envelopeRecipients = json::requiredStringList(object, "envelopeRecipients");
    delivery.plainBody = json::requiredString(object, "plainBody");
    delivery.htmlBody = json::optionalString(object, "htmlBody");
    delivery.encryptionMode = requiredRaw<EncryptionMode>(object, "encryptionMode", encryptionModeFromRawValue);
    delivery.encryptionMethod = optionalRaw<EncryptionMethod>(object, "encryptionMethod", encryptionMethodFromRawValue);
    delivery.isSigned = json::requiredBool(object, "isSigned");
    delivery.preparedAt = json::requiredTimestamp(object, "preparedAt");
    return delivery;
}

nlohmann::json ProtectedMessagePayload::toJson() const {
    auto attachmentList = nlohmann::json::array();
    for (const auto& attachment : attachments) {
        attachmentList.push_back(attachment.toJson());
    }
    nlohmann::json object = {
        {"version", version},
        {"draft", draft.toJson()},
        {"attachments", std::move(attachmentList)},
    };
    if (cryptoPlan) {
        object["cryptoPlan"] = cryptoPlan->toJson();
    }
    if (preparedDelivery) {
        object["preparedDelivery"] = preparedDelivery->toJson();
    }
    return object;
}

ProtectedMessagePayload ProtectedMessagePayload::fromJson(const nlohmann::json& object) {
    ProtectedMessagePayload payload;
    payload.version = json::requiredInteger(object, "version");
    payload.draft = ProtectedDraftPayload::fromJson(json::requiredValue(object, "draft"));
    const auto& attachmentList = json::requiredValue(object, "attachments");
    if (!attachmentList.is_array()) {
        throw RecordDecodingError("The payload's attachments are not an array.");
    }
    for (const auto& attachment : attachmentList) {
        payload.attachments.push_back(OutboxAttachment::fromJson(attachment));
    }
    if (auto found = object.find("cryptoPlan"); found != object.end() && !found->is_null()) {
        payload.cryptoPlan = PreparedCryptoPlan::fromJson(*found);
    }
    if (auto found = object.find("preparedDelivery"); found != object.end() && !found->is_null()) {
        payload.preparedDelivery = ProtectedPreparedDelivery::fromJson(*found);
    }
    return payload;
}

std::string ProtectedMessagePayload::encoded() const { return encodeRecordJson(toJson()); }

ProtectedMessagePayload ProtectedMessagePayload::decode(std::string_view text) {
    return fromJson(parseRecordJson(text));
}

std::string ProtectedMessagePayload::associatedData(const Uuid& outboxItemID, const Uuid& accountID) {
    return sealed_record::associatedData(contextLabel, accountID, outboxItemID);
}

store::Bytes ProtectedMessagePayload::seal(const ProtectedMessagePayload& payload, const Uuid& outboxItemID,
                                           const Uuid& accountID) {
    // Encoding first: a payload that cannot be encoded never loads the key.
    const auto json = payload.encoded();
    return sealed_record::seal(json, associatedData(outboxItemID, accountID),
                               store::SecureLocalFileStore::loadOrCreateKey());
}

store::Bytes ProtectedMessagePayload::seal(const ProtectedMessagePayload& payload, const Uuid& outboxItemID,
                                           const Uuid& accountID, const store::Bytes& key) {
    return sealed_record::seal(payload.encoded(), associatedData(outboxItemID, accountID), key);
}

ProtectedMessagePayload ProtectedMessagePayload::unseal(const store::Bytes& sealed, const Uuid& outboxItemID,
                                                        const Uuid& accountID) {
    return unseal(sealed, outboxItemID, accountID, store::SecureLocalFileStore::loadOrCreateKey());
}

ProtectedMessagePayload ProtectedMessagePayload::unseal(const store::Bytes& sealed, const Uuid& outboxItemID,
                                                        const Uuid& accountID, const store::Bytes& key) {
    auto payload = decode(sealed_record::open(sealed, associatedData(outboxItemID, accountID), key));
    if (payload.version != currentVersion) {
        throw ProtectedMessagePayloadError(ProtectedMessagePayloadError::Case::unsupportedVersion, payload.version);
    }
    return payload;
}

store::Bytes ProtectedMessagePayload::sealVerified(const ProtectedMessagePayload& payload, const Uuid& outboxItemID,
                                                   const Uuid& accountID, const store::Bytes& key) {
    auto sealed = seal(payload, outboxItemID, accountID, key);
    std::optional<ProtectedMessagePayload> reopened;
    try {
        reopened = unseal(sealed, outboxItemID, accountID, key);
    } catch (const std::exception&) {
        throw ProtectedMessagePayloadError(ProtectedMessagePayloadError::Case::verificationFailed);
    }
    if (*reopened != payload) {
        throw ProtectedMessagePayloadError(ProtectedMessagePayloadError::Case::verificationFailed);
    }
    return sealed;
}

} // namespace varek::model
