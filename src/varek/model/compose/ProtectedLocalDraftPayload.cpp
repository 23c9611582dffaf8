#include "varek/model/compose/ProtectedLocalDraftPayload.h"

#include "varek/model/entities/RecordJson.h"
#include "varek/model/security/EncryptionMode.h"
#include "varek/model/security/SealedRecord.h"

namespace varek::model {

namespace {

using Case = ProtectedLocalDraftPayloadError::Case;

nlohmann::json recipientsJson(const std::vector<ProtectedLocalDraftRecipient>& recipients) {
    auto list = nlohmann::json::array();
    for (const auto& recipient : recipients) {
        nlohmann::json object = {{"address", recipient.address}};
        json::putOptional(object, "name", recipient.name);
        list.push_back(std::move(object));
    }
    return list;
}

std::vector<ProtectedLocalDraftRecipient> recipientsFromJson(const nlohmann::json& object, const char* key) {
    const auto& list = json::requiredValue(object, key);
    if (!list.is_array()) {
        throw RecordDecodingError(std::string("The key \"") + key + "\" is not an array.");
    }
    std::vector<ProtectedLocalDraftRecipient> recipients;
    for (const auto& element : list) {
        recipients.push_back({json::optionalString(element, "name"), json::requiredString(element, "address")});
    }
    return recipients;
}

nlohmann::json securityStateJson(const ProtectedLocalDraftSecurityState& state) {
    nlohmann::json object = {
        {"composeFormatRaw", state.composeFormatRaw},
        {"isHTML", state.isHTML},
        {"includeSignature", state.includeSignature},
    };
    json::putOptional(object, "encryptionModeRaw", state.encryptionModeRaw);
    json::putOptional(object, "shouldSign", state.shouldSign);
    json::putOptional(object, "encryptAttachments", state.encryptAttachments);
    json::putOptional(object, "signAttachments", state.signAttachments);
    if (state.senderIdentityID) {
        object["senderIdentityID"] = state.senderIdentityID->toUpperString();
    }
    return object;
}

ProtectedLocalDraftSecurityState securityStateFromJson(const nlohmann::json& object) {
    ProtectedLocalDraftSecurityState state;
    state.composeFormatRaw = json::requiredString(object, "composeFormatRaw");
    state.isHTML = json::requiredBool(object, "isHTML");
    state.encryptionModeRaw = json::optionalString(object, "encryptionModeRaw");
    state.shouldSign = json::optionalBool(object, "shouldSign");
    state.encryptAttachments = json::optionalBool(object, "encryptAttachments");
    state.signAttachments = json::optionalBool(object, "signAttachments");
    state.includeSignature = json::requiredBool(object, "includeSignature");
    state.senderIdentityID = json::optionalUuid(object, "senderIdentityID");
    return state;
}

} // namespace

std::string ProtectedLocalDraftPayload::encoded() const {
    nlohmann::json object = {
        {"version", version},
        {"subject", subject},
        {"body", body},
        {"isHTML", isHTML},
        {"composeFormat", std::string(rawValue(composeFormat))},
        {"to", recipientsJson(to)},
        {"cc", recipientsJson(cc)},
        {"bcc", recipientsJson(bcc)},
        {"references", references},
    };
    json::putOptional(object, "inReplyTo", inReplyTo);
    json::putOptional(object, "threadID", threadID);
    json::putOptional(object, "localContentRevision", localContentRevision);
    json::putOptional(object, "lastRemoteSyncedLocalContentRevision", lastRemoteSyncedLocalContentRevision);
    if (securityState) {
        object["securityState"] = securityStateJson(*securityState);
    }
    if (pendingRecipientInput) {
        object["pendingRecipientInput"] = {
            {"to", pendingRecipientInput->to}, {"cc", pendingRecipientInput->cc}, {"bcc", pendingRecipientInput->bcc}};
    }
    return encodeRecordJson(object);
}

ProtectedLocalDraftPayload ProtectedLocalDraftPayload::decode(std::string_view text) {
    const auto object = parseRecordJson(text);
    ProtectedLocalDraftPayload payload;
    payload.version = json::requiredInteger(object, "version");
    payload.subject = json::requiredString(object, "subject");
    payload.body = json::requiredString(object, "body");
    payload.isHTML = json::requiredBool(object, "isHTML");
    const auto format = composeFormatFromRawValue(json::requiredString(object, "composeFormat"));
    if (!format) {
        throw RecordDecodingError("The key \"composeFormat\" holds no known raw value.");
    }
    payload.composeFormat = *format;
    payload.to = recipientsFromJson(object, "to");
    payload.cc = recipientsFromJson(object, "cc");
    payload.bcc = recipientsFromJson(object, "bcc");
    payload.inReplyTo = json::optionalString(object, "inReplyTo");
    payload.references = json::requiredStringList(object, "references");
    payload.threadID = json::optionalString(object, "threadID");
    payload.localContentRevision = json::optionalInteger(object, "localContentRevision");
    payload.lastRemoteSyncedLocalContentRevision =
        json::optionalInteger(object, "lastRemoteSyncedLocalContentRevision");
    if (auto found = object.find("securityState"); found != object.end() && !found->is_null()) {
        payload.securityState = securityStateFromJson(*found);
    }
    if (auto found = object.find("pendingRecipientInput"); found != object.end() && !found->is_null()) {
        payload.pendingRecipientInput =
            ProtectedLocalDraftRecipientInput{json::requiredString(*found, "to"), json::requiredString(*found, "cc"),
                                              json::requiredString(*found, "bcc")};
    }
    return payload;
}

void ProtectedLocalDraftPayload::validate() const {
    if (version != currentVersion) {
        throw ProtectedLocalDraftPayloadError(Case::unsupportedVersion, version);
    }
    bool valid = (!localContentRevision || *localContentRevision > 0) &&
                 (!lastRemoteSyncedLocalContentRevision || *lastRemoteSyncedLocalContentRevision >= 0);
    if (securityState) {
        valid = valid && securityState->composeFormatRaw == rawValue(composeFormat) &&
                securityState->isHTML == isHTML &&
                (!securityState->encryptionModeRaw || encryptionModeFromRawValue(*securityState->encryptionModeRaw));
    }
    if (!valid) {
        throw ProtectedLocalDraftPayloadError(Case::verificationFailed);
    }
}

std::string ProtectedLocalDraftPayload::associatedData(const Uuid& draftID, const Uuid& accountID) {
    return sealed_record::associatedData(contextLabel, accountID, draftID);
}

store::Bytes ProtectedLocalDraftPayload::seal(const Uuid& draftID, const Uuid& accountID, LazyLocalFileKey& key) const {
    // Encoding first: a payload that cannot be encoded never loads the key.
    const auto json = encoded();
    return sealed_record::seal(json, associatedData(draftID, accountID), key.get());
}

store::Bytes ProtectedLocalDraftPayload::sealVerified(const Uuid& draftID, const Uuid& accountID,
                                                      LazyLocalFileKey& key) const {
    auto sealed = seal(draftID, accountID, key);
    if (open(sealed, draftID, accountID, key) != *this) {
        throw ProtectedLocalDraftPayloadError(Case::verificationFailed);
    }
    return sealed;
}

ProtectedLocalDraftPayload ProtectedLocalDraftPayload::open(const store::Bytes& sealed, const Uuid& draftID,
                                                            const Uuid& accountID, LazyLocalFileKey& key) {
    ProtectedLocalDraftPayload payload;
    try {
        payload = decode(sealed_record::open(sealed, associatedData(draftID, accountID), key.get()));
    } catch (const ProtectedLocalDraftPayloadError&) {
        throw;
    } catch (const std::exception&) {
        throw ProtectedLocalDraftPayloadError(Case::verificationFailed);
    }
    payload.validate();
    return payload;
}

} // namespace varek::model
