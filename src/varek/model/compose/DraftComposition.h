#pragma once
// The message being composed in one compose window. Every property is
// observable: a view that read it is told when it changes, and an equal
// value written again tells nobody. The sender values are derived on every
// read from the account and the chosen identity.

#include "varek/foundation/Observable.h"
#include "varek/model/compose/ComposeValueTypes.h"
#include "varek/model/entities/EmailAccount.h"
#include "varek/model/entities/Message.h"
#include "varek/model/entities/ReferenceDate.h"
#include "varek/model/security/EncryptionMode.h"

#include <optional>
#include <string>
#include <vector>

namespace varek::model {

// Confined to the main thread, as are the stored rows it refers to.
class DraftComposition {
public:
    DraftComposition(std::optional<EmailAccount> account, CompositionMode mode, std::optional<Message> source);

    const Uuid& id() const { return id_; }

    // Properties: get() registers the reader, set() notifies only on change.
    template <class T, class Equal = std::equal_to<T>>
    using Property = foundation::Observable<T, Equal>;

    Property<std::optional<Uuid>> sourceDraftID;
    Property<std::optional<EmailAccount>> account;
    // None: the account's default identity.
    Property<std::optional<Uuid>> senderIdentityID;
    Property<std::vector<EmailRecipient>> to;
    Property<std::vector<EmailRecipient>> cc;
    Property<std::vector<EmailRecipient>> bcc;
    Property<std::string> subject;
    Property<std::string> body;
    Property<bool> isHTML;
    Property<ComposeFormat> composeFormat{ComposeFormat::plainText};
    Property<bool> includeSignature{true};
    // Attachments have no equality: every write notifies.
    Property<std::vector<PendingAttachment>, foundation::NeverEqual> attachments;
    Property<std::optional<Timestamp>> scheduledSendAt;
    Property<std::optional<Message>> replyToMessage;
    Property<std::optional<Message>> forwardedMessage;
    Property<CompositionMode> compositionMode;
    Property<std::optional<std::string>> inReplyTo;
    Property<std::optional<std::vector<std::string>>> references;
    // Explicit choices; none follows the account.
    Property<std::optional<EncryptionMode>> encryptionMode;
    Property<std::optional<bool>> shouldSign;
    Property<std::optional<bool>> encryptAttachments;
    Property<std::optional<bool>> signAttachments;

    // A chosen identity that has disappeared never falls back: all sender
    // values are then none and isSenderIdentityUnavailable() says why. The
    // account's own values stand in only when no identity was chosen.
    std::optional<EmailIdentity> senderIdentity() const;
    bool isSenderIdentityUnavailable() const;
    std::optional<std::string> senderEmailAddress() const;
    std::optional<std::string> senderDisplayName() const;
    std::optional<std::string> senderSignature() const;
    std::optional<std::string> senderPGPKeyID() const;
    std::optional<std::string> senderSMIMECertificateID() const;
    EncryptionMode effectiveEncryptionMode() const;
    bool effectiveShouldSign() const;
    // To, then Cc, then Bcc, duplicates kept.
    std::vector<EmailRecipient> allRecipients() const;

private:
    // The identity's value when it resolves and has one; otherwise the
    // account's, but only when no identity was chosen.
    template <class IdentityValue, class AccountValue>
    std::optional<std::string> senderValue(IdentityValue fromIdentity, AccountValue fromAccount) const;

    Uuid id_ = Uuid::random();
};

} // namespace varek::model
