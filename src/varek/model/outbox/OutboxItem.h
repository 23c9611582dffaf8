#pragma once

#include "varek/model/compose/ComposeValueTypes.h"
#include "varek/model/entities/StoredEntity.h"
#include "varek/model/outbox/OutboxStatus.h"
#include "varek/model/outbox/ProtectedMessagePayload.h"
#include "varek/model/security/EncryptionMode.h"
#include "varek/model/security/LazyLocalFileKey.h"
#include "varek/model/security/PreparedCryptoPlan.h"
#include "varek/store/persistence/QueueEntityKeys.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace varek::model {

// One queued outgoing message (entity "OutboxItem"). Its message lives only
// in the sealed `protectedPayloadData`; rows written before sealing existed
// keep it in plaintext columns until protectLegacyPayload() converts them.
// Nothing here saves: the caller saves or rolls back. Used on the context's
// executor; the sealed-payload operations read the local file key from the
// keychain (blocking) when they need it, or take it from the caller's
// LazyLocalFileKey, which a pass over many rows shares.
class OutboxItem {
public:
    static constexpr std::string_view entityName = "OutboxItem";

    explicit OutboxItem(store::ManagedObject& object) : object_(object) {}
    // A new row with a fresh `id` (one set by a caller later wins).
    static OutboxItem insert(store::ObjectContext& context);

    store::ManagedObject& object() const { return *object_; }
    bool isLive() const { return model::isLive(object_.get()); }

    store::Uuid id() const { return object_->get(store::keys::outboxItem::id); }
    void setId(const store::Uuid& id) { object_->set(store::keys::outboxItem::id, id); }
    store::Uuid accountId() const { return object_->get(store::keys::outboxItem::accountId); }
    void setAccountId(const store::Uuid& id) { object_->set(store::keys::outboxItem::accountId, id); }
    std::optional<store::Date> createdAt() const { return object_->optional(store::keys::outboxItem::createdAt); }
    void setCreatedAt(store::Date value) { object_->set(store::keys::outboxItem::createdAt, value); }
    std::optional<store::Date> scheduledSendAt() const {
        return object_->optional(store::keys::outboxItem::scheduledSendAt);
    }
    void setScheduledSendAt(std::optional<store::Date> value) {
        object_->set(store::keys::outboxItem::scheduledSendAt, value);
    }
    std::optional<store::Date> undoSendUntil() const {
        return object_->optional(store::keys::outboxItem::undoSendUntil);
    }
    void setUndoSendUntil(std::optional<store::Date> value) {
        object_->set(store::keys::outboxItem::undoSendUntil, value);
    }
    std::optional<store::Date> lastAttemptAt() const {
        return object_->optional(store::keys::outboxItem::lastAttemptAt);
    }
    void setLastAttemptAt(std::optional<store::Date> value) {
        object_->set(store::keys::outboxItem::lastAttemptAt, value);
    }
    std::optional<store::Date> nextAttemptAt() const {
        return object_->optional(store::keys::outboxItem::nextAttemptAt);
    }
    void setNextAttemptAt(std::optional<store::Date> value) {
        object_->set(store::keys::outboxItem::nextAttemptAt, value);
    }
    std::int64_t attemptCount() const { return object_->optional(store::keys::outboxItem::attemptCount).value_or(0); }
    void setAttemptCount(std::int64_t value) { object_->set(store::keys::outboxItem::attemptCount, value); }
    std::optional<std::string> errorMessage() const { return object_->optional(store::keys::outboxItem::errorMessage); }
    void setErrorMessage(std::optional<std::string> value) {
        object_->set(store::keys::outboxItem::errorMessage, std::move(value));
    }
    std::optional<store::Uuid> sourceDraftID() const {
        return object_->optional(store::keys::outboxItem::sourceDraftID);
    }
    void setSourceDraftID(std::optional<store::Uuid> value) {
        object_->set(store::keys::outboxItem::sourceDraftID, value);
    }

    // The stored status text and its case; an unknown text gives none (the
    // outbox views show that as pending).
    std::string statusRaw() const { return requiredText(*object_, store::keys::outboxItem::statusRaw); }
    std::optional<OutboxStatus> status() const { return outboxStatusFromRawValue(statusRaw()); }
    void setStatus(OutboxStatus status);

    std::optional<store::Bytes> protectedPayloadData() const {
        return object_->optional(store::keys::outboxItem::protectedPayloadData);
    }
    std::optional<std::int64_t> protectedPayloadVersionRaw() const {
        return object_->optional(store::keys::outboxItem::protectedPayloadVersionRaw);
    }
    // Stores a payload sealed for this item and account with its version;
    // the caller sealed it with ProtectedMessagePayload::sealVerified.
    void setProtectedPayload(const store::Bytes& sealed, std::int64_t version);

    // Legacy columns, read leniently: missing or unreadable JSON is an empty
    // list or no plan.
    std::vector<OutboxAttachment> attachments() const;
    std::optional<PreparedCryptoPlan> preparedCryptoPlan() const;

    // The sealed payload opened for this item's id and account, or, on a
    // legacy row, the payload built from its columns. Key, opening and
    // decoding failures propagate unchanged; another version throws
    // unsupportedVersion.
    ProtectedMessagePayload decodeProtectedPayload() const;
    ProtectedMessagePayload decodeProtectedPayload(LazyLocalFileKey& key) const;
    // Version 1 from the legacy columns; an incomplete prepared delivery
    // (unreadable text, no envelope sender or no recipient) throws
    // verificationFailed.
    ProtectedMessagePayload payloadFromLegacyColumns() const;
    ProtectedMessagePayload payloadFromLegacyColumns(LazyLocalFileKey& key) const;

    // Seals a legacy row in place after proving the sealed form opens to the
    // same payload, then blanks the plaintext columns. A row that is already
    // sealed is only proven to open. Every check comes before the first
    // write, so a failure leaves the row as it was.
    void protectLegacyPayload();
    void protectLegacyPayload(LazyLocalFileKey& key);
    // Blanks every legacy message column (texts empty, lists empty, the rest
    // absent). `encryptToSelfRaw` is not one of them.
    void clearPlaintextColumns();

    // The start-up pass over every item: a legacy row, or a sealed row with
    // plaintext left over, is sealed from its payload (reopened and compared
    // first) and blanked; afterwards every item must be sealed and blank.
    // All or nothing: on a failure the pass's changes are undone and the
    // error thrown. Saves when it changed anything; returns how many it sealed.
    static int protectLegacyOutboxPayloads(store::ObjectContext& context);

    // Rewrites the staged attachment paths of the payload that `relocate`
    // gives a new path for; when any changed, stores the payload sealed (and
    // proven) and blanks the plaintext columns. Returns whether it changed.
    using Relocate = std::function<std::optional<std::string>(const std::string& storedPath)>;
    bool relocateAttachmentPaths(const Relocate& relocate, LazyLocalFileKey& key);

    // What the outbox views show: the payload's choice when it opens, else
    // the legacy column (blank on a converted row). Errors are dropped.
    std::optional<EncryptionMode> effectiveEncryptionMode() const;
    std::optional<bool> effectiveShouldSign() const;
    ComposeFormat effectiveComposeFormat() const;

    friend bool operator==(const OutboxItem& a, const OutboxItem& b) { return a.object_ == b.object_; }

private:
    std::optional<ProtectedMessagePayload> openedPayloadOrNone() const;
    // Seals for this item and account, proves it, stores it, blanks the rest.
    void storeSealed(const ProtectedMessagePayload& payload, LazyLocalFileKey& key);

    store::ObjectHandle object_;
};

} // namespace varek::model
