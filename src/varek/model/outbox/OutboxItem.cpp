#include "varek/model/outbox/OutboxItem.h"

#include "varek/foundation/UnicodeText.h"
#include "varek/model/security/EncryptionMethod.h"
#include "varek/model/entities/RecordJson.h"
#include "varek/store/persistence/PostLoadPasses.h"
#include "varek/store/SecureLocalFileStore.h"
#include "varek/store/TransactionalMutation.h"

namespace varek::model {

namespace {

using Case = ProtectedMessagePayloadError::Case;

std::string textOf(const store::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

template <class Enum, class Parse>
std::optional<Enum> parsedRaw(const std::optional<std::string>& text, Parse parse) {
    return text ? parse(*text) : std::nullopt;
}

} // namespace

OutboxItem OutboxItem::insert(store::ObjectContext& context) { return OutboxItem(insertEntity(context, entityName)); }

void OutboxItem::setStatus(OutboxStatus status) { object_->set(store::keys::outboxItem::statusRaw, std::string(rawValue(status))); }

void OutboxItem::setProtectedPayload(const store::Bytes& sealed, std::int64_t version) {
    object_->set(store::keys::outboxItem::protectedPayloadData, sealed);
    object_->set(store::keys::outboxItem::protectedPayloadVersionRaw, version);
}

std::vector<OutboxAttachment> OutboxItem::attachments() const {
    return outboxAttachmentsFromJsonText(object_->optional(store::keys::outboxItem::attachmentsJSON));
}

std::optional<PreparedCryptoPlan> OutboxItem::preparedCryptoPlan() const {
    const auto data = object_->optional(store::keys::outboxItem::preparedCryptoPlanData);
    if (!data) {
        return std::nullopt;
    }
    try {
        return PreparedCryptoPlan::fromJson(parseRecordJson(textOf(*data)));
    } catch (const std::exception&) {
        return std::nullopt; // an advisory legacy column: unreadable means no plan
    }
}

ProtectedMessagePayload OutboxItem::decodeProtectedPayload() const {
    LazyLocalFileKey key;
    return decodeProtectedPayload(key);
}


ProtectedMessagePayload OutboxItem::decodeProtectedPayload(LazyLocalFileKey& key) const {
    const auto sealed = protectedPayloadData();
    if (!sealed) {
        return payloadFromLegacyColumns(key);
    }
    return ProtectedMessagePayload::unseal(*sealed, id(), accountId(), key.get());
}

ProtectedMessagePayload OutboxItem::payloadFromLegacyColumns() const {
    LazyLocalFileKey key;
    return payloadFromLegacyColumns(key);
}


ProtectedMessagePayload OutboxItem::payloadFromLegacyColumns(LazyLocalFileKey& key) const {
    auto& row = *object_;
    ProtectedMessagePayload payload;
    const std::string body = requiredText(row, "body");
    const bool isHTML = row.boolean("isHTML");

    if (const auto prepared = row.optionalBytes("preparedMessageData")) {
        // The legacy column is a sealed file, without associated data.
        const std::string content = textOf(store::SecureLocalFileStore::open(*prepared, key.get()));
        if (foundation::repairedUTF8(content) != content) {
            throw ProtectedMessagePayloadError(Case::verificationFailed);
        }
        const auto sender = row.optionalString("preparedEnvelopeSender");
        if (!sender || sender->empty()) {
            throw ProtectedMessagePayloadError(Case::verificationFailed);
        }
        auto recipients = stringListFromJsonText(row.optionalString("preparedEnvelopeRecipientsJSON"));
        if (recipients.empty()) {
            throw ProtectedMessagePayloadError(Case::verificationFailed);
        }
        ProtectedPreparedDelivery delivery;
        delivery.messageContent = content;
        delivery.envelopeSender = *sender;
        delivery.envelopeRecipients = std::move(recipients);
        delivery.plainBody = row.optionalString("preparedPlainBody").value_or(body);
        if (isHTML) {
            delivery.htmlBody = delivery.plainBody;
        }
        delivery.encryptionMode =
            parsedRaw<EncryptionMode>(row.optionalString("preparedEncryptionModeRaw"), encryptionModeFromRawValue)
                .value_or(EncryptionMode::none);
        delivery.encryptionMethod =
            parsedRaw<EncryptionMethod>(row.optionalString("preparedMethodRaw"), encryptionMethodFromRawValue);
        delivery.isSigned = row.optionalBoolean("preparedIsSignedRaw").value_or(false);
        if (auto preparedAt = row.optionalDate("preparedAt")) {
            delivery.preparedAt = *preparedAt;
        } else {
            delivery.preparedAt = row.optionalDate("createdAt").value_or(Timestamp{});
        }
        payload.preparedDelivery = std::move(delivery);
    }

    auto& draft = payload.draft;
    draft.senderIdentityID = row.optionalUuid("senderIdentityID");
    draft.subject = requiredText(row, "subject");
    draft.body = body;
    draft.isHTML = isHTML;
    draft.composeFormat = parsedRaw<ComposeFormat>(row.optionalString("composeFormatRaw"), composeFormatFromRawValue)
                              .value_or(ComposeFormat::plainText);
    draft.toAddresses = row.stringList("toAddresses");
    draft.ccAddresses = row.stringList("ccAddresses");
    draft.bccAddresses = row.stringList("bccAddresses");
    draft.inReplyTo = row.optionalString("inReplyTo");
    draft.references = row.stringList("references");
    draft.encryptionMode =
        parsedRaw<EncryptionMode>(row.optionalString("encryptionModeRaw"), encryptionModeFromRawValue);
    draft.shouldSign = row.optionalBoolean("shouldSignRaw");
    draft.includeSignature = row.optionalBoolean("includeSignatureRaw").value_or(true);

    payload.attachments = attachments();
    payload.cryptoPlan = preparedCryptoPlan();
    payload.version = ProtectedMessagePayload::currentVersion;
    return payload;
}

void OutboxItem::protectLegacyPayload() {
    LazyLocalFileKey key;
    protectLegacyPayload(key);
}

void OutboxItem::protectLegacyPayload(LazyLocalFileKey& key) {
    if (protectedPayloadData()) {
        (void)decodeProtectedPayload(key);
        return;
    }
    storeSealed(payloadFromLegacyColumns(key), key);
}

void OutboxItem::storeSealed(const ProtectedMessagePayload& payload, LazyLocalFileKey& key) {
    const auto sealed = ProtectedMessagePayload::sealVerified(payload, id(), accountId(), key.get());
    setProtectedPayload(sealed, payload.version);
    clearPlaintextColumns();
}

bool OutboxItem::relocateAttachmentPaths(const Relocate& relocate, LazyLocalFileKey& key) {
    auto payload = decodeProtectedPayload(key);
    bool changed = false;
    for (auto& attachment : payload.attachments) {
        if (auto relocated = relocate(attachment.localPath); relocated && *relocated != attachment.localPath) {
            attachment.localPath = std::move(*relocated);
            changed = true;
        }
    }
    if (changed) {
        storeSealed(payload, key);
    }
    return changed;
}

int OutboxItem::protectLegacyOutboxPayloads(store::ObjectContext& context) {
    LazyLocalFileKey key;
    auto pass = [&context, &key] {
        int sealedCount = 0;
        for (auto* row : context.fetch(store::FetchRequest(std::string(entityName)))) {
            OutboxItem item(*row);
            const auto payload = item.decodeProtectedPayload(key);
            if (!item.protectedPayloadData() || !store::PostLoadPasses::hasClearedLegacyPayloadColumns(*row)) {
                item.storeSealed(payload, key);
                ++sealedCount;
            }
            if (!item.protectedPayloadData() || !store::PostLoadPasses::hasClearedLegacyPayloadColumns(*row)) {
                throw ProtectedMessagePayloadError(Case::verificationFailed);
            }
        }
        return sealedCount;
    };
    return store::saveTransactionally(context, pass, [](store::ObjectContext& saved) {
        if (saved.hasChanges()) {
            saved.save();
        }
    });
}

void OutboxItem::clearPlaintextColumns() {
    auto& row = *object_;
    row.set("senderIdentityID", std::monostate{});
    row.set("subject", std::string());
    row.set("body", std::string());
    row.set("isHTML", false);
    row.set("composeFormatRaw", std::monostate{});
    for (const char* key : {"toAddresses", "ccAddresses", "bccAddresses"}) {
        row.set(key, store::StringList{});
    }
    row.set("inReplyTo", std::monostate{});
    row.set("references", store::StringList{});
    for (const char* key : {"encryptionModeRaw", "shouldSignRaw", "encryptAttachmentsRaw", "signAttachmentsRaw",
                            "includeSignatureRaw", "attachmentsJSON", "preparedCryptoPlanData", "preparedMessageData",
                            "preparedEnvelopeSender", "preparedEnvelopeRecipientsJSON", "preparedPlainBody",
                            "preparedEncryptionModeRaw", "preparedMethodRaw", "preparedIsSignedRaw", "preparedAt"}) {
        row.set(key, std::monostate{});
    }
}

std::optional<ProtectedMessagePayload> OutboxItem::openedPayloadOrNone() const {
    try {
        return decodeProtectedPayload();
    } catch (const std::exception&) {
        return std::nullopt; // the views fall back to the legacy columns
    }
}

std::optional<EncryptionMode> OutboxItem::effectiveEncryptionMode() const {
    if (auto payload = openedPayloadOrNone(); payload && payload->draft.encryptionMode) {
        return payload->draft.encryptionMode;
    }
    return parsedRaw<EncryptionMode>(object_->optional(store::keys::outboxItem::encryptionModeRaw), encryptionModeFromRawValue);
}

std::optional<bool> OutboxItem::effectiveShouldSign() const {
    if (auto payload = openedPayloadOrNone(); payload && payload->draft.shouldSign) {
        return payload->draft.shouldSign;
    }
    return object_->optional(store::keys::outboxItem::shouldSignRaw);
}

ComposeFormat OutboxItem::effectiveComposeFormat() const {
    if (auto payload = openedPayloadOrNone()) {
        return payload->draft.composeFormat;
    }
    return parsedRaw<ComposeFormat>(object_->optional(store::keys::outboxItem::composeFormatRaw), composeFormatFromRawValue)
        .value_or(ComposeFormat::plainText);
}

} // namespace varek::model
