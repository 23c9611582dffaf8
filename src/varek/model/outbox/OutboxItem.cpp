#include "varek/model/outbox/OutboxItem.h"

#include "varek/foundation/UnicodeText.h"
#include "varek/model/entities/RecordJson.h"
#include "varek/model/security/EncryptionMethod.h"
#include "varek/store/SecureLocalFileStore.h"
#include "varek/store/TransactionalMutation.h"
#include "varek/store/persistence/PostLoadPasses.h"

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

void OutboxItem::setStatus(OutboxStatus status) {
    object_->set(store::keys::outboxItem::statusRaw, std::string(rawValue(status)));
}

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
    const std::string body = requiredText(row, store::keys::outboxItem::body);
    const bool isHTML = row.get(store::keys::outboxItem::isHTML);

    if (const auto prepared = row.optional(store::keys::outboxItem::preparedMessageData)) {
        // The legacy column is a sealed file, without associated data.
        const std::string content = textOf(store::SecureLocalFileStore::open(*prepared, key.get()));
        if (foundation::repairedUTF8(content) != content) {
            throw ProtectedMessagePayloadError(Case::verificationFailed);
        }
        const auto sender = row.optional(store::keys::outboxItem::preparedEnvelopeSender);
        if (!sender || sender->empty()) {
            throw ProtectedMessagePayloadError(Case::verificationFailed);
        }
        auto recipients = stringListFromJsonText(row.optional(store::keys::outboxItem::preparedEnvelopeRecipientsJSON));
        if (recipients.empty()) {
            throw ProtectedMessagePayloadError(Case::verificationFailed);
        }
        ProtectedPreparedDelivery delivery;
        delivery.messageContent = content;
        delivery.envelopeSender = *sender;
        delivery.envelopeRecipients = std::move(recipients);
        delivery.plainBody = row.optional(store::keys::outboxItem::preparedPlainBody).value_or(body);
        if (isHTML) {
            delivery.htmlBody = delivery.plainBody;
        }
        delivery.encryptionMode =
            parsedRaw<EncryptionMode>(row.optional(store::keys::outboxItem::preparedEncryptionModeRaw),
                                      encryptionModeFromRawValue)
                .value_or(EncryptionMode::none);
        delivery.encryptionMethod = parsedRaw<EncryptionMethod>(
            row.optional(store::keys::outboxItem::preparedMethodRaw), encryptionMethodFromRawValue);
        delivery.isSigned = row.optional(store::keys::outboxItem::preparedIsSignedRaw).value_or(false);
        if (auto preparedAt = row.optional(store::keys::outboxItem::preparedAt)) {
            delivery.preparedAt = *preparedAt;
        } else {
            delivery.preparedAt = row.optional(store::keys::outboxItem::createdAt).value_or(Timestamp{});
        }
        payload.preparedDelivery = std::move(delivery);
    }

    auto& draft = payload.draft;
    draft.senderIdentityID = row.optional(store::keys::outboxItem::senderIdentityID);
    draft.subject = requiredText(row, store::keys::outboxItem::subject);
    draft.body = body;
    draft.isHTML = isHTML;
    draft.composeFormat =
        parsedRaw<ComposeFormat>(row.optional(store::keys::outboxItem::composeFormatRaw), composeFormatFromRawValue)
            .value_or(ComposeFormat::plainText);
    draft.toAddresses = row.get(store::keys::outboxItem::toAddresses);
    draft.ccAddresses = row.get(store::keys::outboxItem::ccAddresses);
    draft.bccAddresses = row.get(store::keys::outboxItem::bccAddresses);
    draft.inReplyTo = row.optional(store::keys::outboxItem::inReplyTo);
    draft.references = row.get(store::keys::outboxItem::references);
    draft.encryptionMode =
        parsedRaw<EncryptionMode>(row.optional(store::keys::outboxItem::encryptionModeRaw), encryptionModeFromRawValue);
    draft.shouldSign = row.optional(store::keys::outboxItem::shouldSignRaw);
    draft.includeSignature = row.optional(store::keys::outboxItem::includeSignatureRaw).value_or(true);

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
    row.set(store::keys::outboxItem::senderIdentityID, std::nullopt);
    row.set(store::keys::outboxItem::subject, std::string());
    row.set(store::keys::outboxItem::body, std::string());
    row.set(store::keys::outboxItem::isHTML, false);
    row.set(store::keys::outboxItem::composeFormatRaw, std::nullopt);
    for (const char* key : {"toAddresses", "ccAddresses", "bccAddresses"}) {
        row.set(key, store::StringList{});
    }
    row.set(store::keys::outboxItem::inReplyTo, std::nullopt);
    row.set(store::keys::outboxItem::references, store::StringList{});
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
    return parsedRaw<EncryptionMode>(object_->optional(store::keys::outboxItem::encryptionModeRaw),
                                     encryptionModeFromRawValue);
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
    return parsedRaw<ComposeFormat>(object_->optional(store::keys::outboxItem::composeFormatRaw),
                                    composeFormatFromRawValue)
        .value_or(ComposeFormat::plainText);
}

} // namespace varek::model
