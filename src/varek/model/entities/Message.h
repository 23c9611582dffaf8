#pragma once

#include "varek/model/entities/StoredEntity.h"
#include "varek/model/security/SecurityStatus.h"
#include "varek/store/persistence/MailEntityKeys.h"

#include <any>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace varek::model {

class Mailbox;

// One attachment part of a fetched body structure.
struct IMAPAttachmentInfo {
    std::string filename;
    std::string mimeType;
    std::int64_t size = 0;
    std::string partId;
    std::optional<std::string> contentId;
};

// The body that can be shown without a fetch.
struct MessageCachedBody {
    enum class Kind { html, plainText, empty, encrypted, needsSignatureVerification, notLoaded };
    Kind kind = Kind::notLoaded;
    std::string text; // html and plainText only

    bool operator==(const MessageCachedBody&) const = default;
};

// What a message object keeps in memory only; never written to the store and
// gone when the object is reloaded.
struct MessageMemory {
    std::optional<std::string> decryptedBody;
    std::optional<std::string> decryptedTextBody;
    std::optional<std::string> decryptedHTMLBody;
    // The decoded local draft (a ProtectedLocalDraftPayload) and the sealed
    // bytes it came from; valid only while those equal the stored ones.
    std::any cachedLocalDraftPayload;
    std::optional<store::Bytes> cachedLocalDraftPayloadData;
    std::optional<SecurityStatus> cachedSecurityStatus;
};

// The code of the last remote-draft failure.
enum class RemoteDraftErrorCode {
    accountDisabled,
    offline,
    authentication,
    transport,
    invalidCheckpoint,
    staleGeneration
};
std::string_view rawValue(RemoteDraftErrorCode code);
std::optional<RemoteDraftErrorCode> remoteDraftErrorCodeFromRawValue(std::string_view text);

// The queued server action, stored in `pendingActionRaw` (and a receipt's
// `actionRaw`) as "move" or "delete"; its status is a
// MessagePendingActionStatus.
enum class MessagePendingAction { move, remove };
std::string_view rawValue(MessagePendingAction action);
// Exact; anything else, and no text, is no action.
std::optional<MessagePendingAction> messagePendingActionFromRawValue(const std::optional<std::string>& text);

// The server copy of a draft: (UIDVALIDITY, UID).
using RemoteDraftServerIdentity = std::pair<std::uint32_t, std::uint32_t>;

// True for the signed formats whose stored bodies are shown only after
// verification (all but `none` and `pgpOpaque`).
bool isSignedExceptPGPOpaque(SignatureFormat format);

// One stored mail message in one mailbox (entity "Message"). Used only on
// its context's executor; work elsewhere takes a MessageContentSource.
class Message {
public:
    static constexpr std::string_view entityName = "Message";

    explicit Message(store::ManagedObject& object) : object_(object) {}
    static Message insert(store::ObjectContext& context);

    store::ManagedObject& object() const { return *object_; }
    // Belongs to a context and is not marked deleted there.
    bool isLive() const { return model::isLive(object_.get()); }

    // Identity and place
    store::Uuid id() const { return object_->get(store::keys::message::id); }
    void setId(const store::Uuid& id) { object_->set(store::keys::message::id, id); }
    std::int64_t uid() const { return object_->optional(store::keys::message::uid).value_or(0); }
    void setUid(std::int64_t value) { object_->set(store::keys::message::uid, value); }
    std::optional<std::string> messageId() const { return object_->optional(store::keys::message::messageId); }
    void setMessageId(std::optional<std::string> value) {
        object_->set(store::keys::message::messageId, std::move(value));
    }
    std::optional<Mailbox> mailbox() const;
    void setMailbox(const std::optional<Mailbox>& mailbox);

    // Header fields
    std::string subject() const { return requiredText(*object_, store::keys::message::subject); }
    void setSubject(std::string value) { object_->set(store::keys::message::subject, std::move(value)); }
    std::string fromAddress() const { return requiredText(*object_, store::keys::message::fromAddress); }
    void setFromAddress(std::string value) { object_->set(store::keys::message::fromAddress, std::move(value)); }
    std::optional<std::string> fromName() const { return object_->optional(store::keys::message::fromName); }
    void setFromName(std::optional<std::string> value) {
        object_->set(store::keys::message::fromName, std::move(value));
    }
    store::StringList toAddresses() const { return object_->get(store::keys::message::toAddresses); }
    void setToAddresses(store::StringList value) { object_->set(store::keys::message::toAddresses, std::move(value)); }
    store::StringList ccAddresses() const { return object_->get(store::keys::message::ccAddresses); }
    void setCcAddresses(store::StringList value) { object_->set(store::keys::message::ccAddresses, std::move(value)); }
    store::StringList bccAddresses() const { return object_->get(store::keys::message::bccAddresses); }
    void setBccAddresses(store::StringList value) {
        object_->set(store::keys::message::bccAddresses, std::move(value));
    }
    std::optional<std::string> replyToAddress() const {
        return object_->optional(store::keys::message::replyToAddress);
    }
    void setReplyToAddress(std::optional<std::string> value) {
        object_->set(store::keys::message::replyToAddress, std::move(value));
    }
    std::optional<std::string> listUnsubscribeHeader() const {
        return object_->optional(store::keys::message::listUnsubscribeHeader);
    }
    std::optional<std::string> listUnsubscribePostHeader() const {
        return object_->optional(store::keys::message::listUnsubscribePostHeader);
    }
    std::optional<store::Date> date() const { return object_->optional(store::keys::message::date); }
    void setDate(store::Date value) { object_->set(store::keys::message::date, value); }
    std::optional<store::Date> receivedDate() const { return object_->optional(store::keys::message::receivedDate); }
    void setReceivedDate(store::Date value) { object_->set(store::keys::message::receivedDate, value); }
    std::optional<std::string> inReplyTo() const { return object_->optional(store::keys::message::inReplyTo); }
    void setInReplyTo(std::optional<std::string> value) {
        object_->set(store::keys::message::inReplyTo, std::move(value));
    }
    store::StringList references() const { return object_->get(store::keys::message::references); }
    void setReferences(store::StringList value) { object_->set(store::keys::message::references, std::move(value)); }
    std::optional<std::string> threadId() const { return object_->optional(store::keys::message::threadId); }
    void setThreadId(std::optional<std::string> value) {
        object_->set(store::keys::message::threadId, std::move(value));
    }

    // Content
    std::string snippet() const { return requiredText(*object_, store::keys::message::snippet); }
    void setSnippet(std::string value) { object_->set(store::keys::message::snippet, std::move(value)); }
    std::optional<std::string> textBody() const { return object_->optional(store::keys::message::textBody); }
    void setTextBody(std::optional<std::string> value) {
        object_->set(store::keys::message::textBody, std::move(value));
    }
    std::optional<std::string> htmlBody() const { return object_->optional(store::keys::message::htmlBody); }
    void setHtmlBody(std::optional<std::string> value) {
        object_->set(store::keys::message::htmlBody, std::move(value));
    }
    bool hasAttachments() const { return object_->get(store::keys::message::hasAttachments); }
    void setHasAttachments(bool value) { object_->set(store::keys::message::hasAttachments, value); }
    bool bodyFetched() const { return object_->get(store::keys::message::bodyFetched); }
    void setBodyFetched(bool value) { object_->set(store::keys::message::bodyFetched, value); }

    // Flags
    bool isRead() const { return object_->get(store::keys::message::isRead); }
    void setIsRead(bool value) { object_->set(store::keys::message::isRead, value); }
    bool isFlagged() const { return object_->get(store::keys::message::isFlagged); }
    void setIsFlagged(bool value) { object_->set(store::keys::message::isFlagged, value); }
    bool isDeletedFlag() const { return object_->get(store::keys::message::isDeletedFlag); }
    void setIsDeletedFlag(bool value) { object_->set(store::keys::message::isDeletedFlag, value); }
    bool isDraft() const { return object_->get(store::keys::message::isDraft); }
    void setIsDraft(bool value) { object_->set(store::keys::message::isDraft, value); }
    bool isAnswered() const { return object_->get(store::keys::message::isAnswered); }
    void setIsAnswered(bool value) { object_->set(store::keys::message::isAnswered, value); }

    // Local actions and snooze
    std::optional<store::Date> snoozedUntil() const { return object_->optional(store::keys::message::snoozedUntil); }
    void setSnoozedUntil(std::optional<store::Date> value) { object_->set(store::keys::message::snoozedUntil, value); }
    std::optional<std::string> pendingActionRaw() const {
        return object_->optional(store::keys::message::pendingActionRaw);
    }
    void setPendingActionRaw(std::optional<std::string> value) {
        object_->set(store::keys::message::pendingActionRaw, std::move(value));
    }
    std::optional<std::string> pendingActionStatusRaw() const {
        return object_->optional(store::keys::message::pendingActionStatusRaw);
    }
    void setPendingActionStatusRaw(std::optional<std::string> value) {
        object_->set(store::keys::message::pendingActionStatusRaw, std::move(value));
    }
    std::optional<std::string> pendingDestinationMailboxPath() const {
        return object_->optional(store::keys::message::pendingDestinationMailboxPath);
    }
    // Setting a path alone forgets the server's name kept beside it: a name
    // left over from another mailbox would address the wrong one.
    void setPendingDestinationMailboxPath(std::optional<std::string> value) {
        object_->set(store::keys::message::pendingDestinationMailboxPath, std::move(value));
        object_->set(store::keys::message::pendingDestinationMailboxServerName, std::optional<std::string>());
    }
    // The server's exact name of the pending destination, when known: two
    // mailboxes whose names decode alike share one path.
    std::optional<std::string> pendingDestinationMailboxServerName() const {
        return object_->optional(store::keys::message::pendingDestinationMailboxServerName);
    }
    void setPendingDestinationMailbox(const std::optional<Mailbox>& mailbox);
    // Whether the pending source or destination names `mailbox`
    // (Mailbox::isNamed with the kept server name).
    bool pendingSourceIs(const Mailbox& mailbox) const;
    bool pendingDestinationIs(const Mailbox& mailbox) const;
    std::optional<std::string> pendingSourceMailboxPath() const {
        return object_->optional(store::keys::message::pendingSourceMailboxPath);
    }
    void setPendingSourceMailboxPath(std::optional<std::string> value) {
        object_->set(store::keys::message::pendingSourceMailboxPath, std::move(value));
        object_->set(store::keys::message::pendingSourceMailboxServerName, std::optional<std::string>());
    }
    std::optional<std::string> pendingSourceMailboxServerName() const {
        return object_->optional(store::keys::message::pendingSourceMailboxServerName);
    }
    // The path and the server's name of `mailbox`; none: both cleared.
    void setPendingSourceMailbox(const std::optional<Mailbox>& mailbox);
    std::optional<bool> pendingReadStateRaw() const {
        return object_->optional(store::keys::message::pendingReadStateRaw);
    }
    void setPendingReadStateRaw(std::optional<bool> value) {
        object_->set(store::keys::message::pendingReadStateRaw, value);
    }

    // Security columns
    bool isEncrypted() const { return object_->get(store::keys::message::isEncrypted); }
    void setIsEncrypted(bool value) { object_->set(store::keys::message::isEncrypted, value); }
    bool isSigned() const { return object_->get(store::keys::message::isSigned); }
    void setIsSigned(bool value) { object_->set(store::keys::message::isSigned, value); }

    // Conversation identity columns
    std::int64_t conversationIdentityVersionRaw() const {
        return object_->optional(store::keys::message::conversationIdentityVersionRaw).value_or(0);
    }
    void setConversationIdentityVersionRaw(std::int64_t value) {
        object_->set(store::keys::message::conversationIdentityVersionRaw, value);
    }
    std::optional<std::string> conversationIdentityFingerprint() const {
        return object_->optional(store::keys::message::conversationIdentityFingerprint);
    }
    void setConversationIdentityFingerprint(std::optional<std::string> value) {
        object_->set(store::keys::message::conversationIdentityFingerprint, std::move(value));
    }

    // General operations
    std::string senderDisplayName() const;
    // The date; the distant past when unset or not live. Lists sort by it.
    store::Date dateOrDistantPast() const;
    static store::Date distantPast();
    void applyListUnsubscribeHeaders(const std::map<std::string, std::string>& headers);
    void applyHeaderExtras(const std::optional<std::string>& replyTo, const std::map<std::string, std::string>& headers,
                           bool identityHeadersTrusted, bool isNewRow);
    void reconcileAttachments(const std::vector<IMAPAttachmentInfo>& parts, store::ObjectContext& context);
    bool isPendingMoveAppliedLocally() const;
    MessageCachedBody cachedBodyForDisplay() const;

    // In-memory fields of this object.
    MessageMemory& memory() const;

    // Security (stored status): columns <-> SecurityStatus.
    void applyCryptoDetection(const SecurityStatus& status);
    SecurityStatus storedSecurityStatus(bool refresh) const;
    SignerInfo storedSignerInfo(const std::string& signerKeyId) const;
    std::optional<CryptoProtocol> encryptionProtocol() const;
    void setSignatureFormat(std::optional<SignatureFormat> format);
    void setSignatureResult(std::optional<SignatureVerificationResult> result);
    std::vector<SecurityWarning> securityWarnings() const;
    void setSecurityWarnings(const std::vector<SecurityWarning>& warnings);
    // Reads one warning sentence of the older stored form.
    static std::optional<SecurityWarning> legacySecurityWarning(std::string_view text);

    // Remote drafts
    std::optional<RemoteDraftServerIdentity> remoteDraftServerIdentity() const;
    void setRemoteDraftServerIdentity(const std::optional<RemoteDraftServerIdentity>& identity);
    // The stored conflict JSON, decoded by the caller's type; none when
    // absent. Decoding failures are the caller's to swallow.
    std::optional<store::Bytes> remoteDraftConflictData() const {
        return object_->optional(store::keys::message::remoteDraftConflictData);
    }
    void setRemoteDraftLastErrorCode(std::optional<RemoteDraftErrorCode> code);
    bool isServerDraft() const;

    friend bool operator==(const Message& a, const Message& b) { return a.object_ == b.object_; }

private:
    // Shared, so an entity kept across a merge that removed its row reads as
    // removed instead of dangling.
    store::ObjectHandle object_;
};

} // namespace varek::model
