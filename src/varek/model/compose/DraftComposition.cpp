#include "varek/model/compose/DraftComposition.h"

#include "varek/foundation/UnicodeText.h"

namespace varek::model {

namespace {

std::string prefixed(const std::string& subject, std::string_view prefix) {
    // Exact and case-sensitive: "RE: Lunch" gets a second prefix.
    if (subject.starts_with(prefix)) {
        return subject;
    }
    return std::string(prefix) + " " + subject;
}

EmailRecipient senderOf(const Message& message) {
    return EmailRecipient{Uuid::random(), message.fromName(), message.fromAddress()};
}

std::optional<std::string> trimmedNonEmpty(std::optional<std::string> text) {
    if (!text) {
        return std::nullopt;
    }
    auto trimmed = foundation::trimmingWhitespaceAndNewlines(*text);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return trimmed;
}

} // namespace

DraftComposition::DraftComposition(std::optional<EmailAccount> sendingAccount, CompositionMode mode,
                                   std::optional<Message> source)
    : account(sendingAccount), compositionMode(mode) {
    if (sendingAccount) {
        if (auto identity = sendingAccount->defaultIdentity()) {
            senderIdentityID.set(identity->id());
        }
    }
    replyToMessage.set(source);
    if (!source) {
        return;
    }
    switch (mode) {
    case CompositionMode::newMessage: break;
    case CompositionMode::reply:
        to.set({senderOf(*source)});
        subject.set(prefixed(source->subject(), "Re:"));
        break;
    case CompositionMode::replyAll: {
        to.set({senderOf(*source)});
        std::vector<EmailRecipient> copies;
        for (const auto& address : source->toAddresses()) {
            // As stored: an address differing only in case stays.
            if (sendingAccount && address == sendingAccount->emailAddress()) {
                continue;
            }
            copies.push_back(EmailRecipient{Uuid::random(), std::nullopt, address});
        }
        cc.set(std::move(copies));
        subject.set(prefixed(source->subject(), "Re:"));
        break;
    }
    case CompositionMode::forward:
        subject.set(prefixed(source->subject(), "Fwd:"));
        forwardedMessage.set(source);
        break;
    }
}

std::optional<EmailIdentity> DraftComposition::senderIdentity() const {
    const auto& sendingAccount = account.get();
    if (!sendingAccount) {
        return std::nullopt;
    }
    return sendingAccount->identityWithID(senderIdentityID.get());
}

bool DraftComposition::isSenderIdentityUnavailable() const {
    return senderIdentityID.get().has_value() && !senderIdentity();
}

template <class IdentityValue, class AccountValue>
std::optional<std::string> DraftComposition::senderValue(IdentityValue fromIdentity, AccountValue fromAccount) const {
    if (auto identity = senderIdentity()) {
        if (std::optional<std::string> value = fromIdentity(*identity)) {
            return value;
        }
    }
    if (senderIdentityID.get() || !account.get()) {
        return std::nullopt;
    }
    return fromAccount(*account.get());
}

std::optional<std::string> DraftComposition::senderEmailAddress() const {
    return senderValue([](const EmailIdentity& identity) { return identity.emailAddress(); },
                       [](const EmailAccount& owner) { return owner.emailAddress(); });
}

std::optional<std::string> DraftComposition::senderDisplayName() const {
    return trimmedNonEmpty(senderValue([](const EmailIdentity& identity) { return identity.displayName(); },
                                       [](const EmailAccount& owner) { return owner.displayName(); }));
}

std::optional<std::string> DraftComposition::senderSignature() const {
    // A blank identity signature is no signature; it does not fall back.
    return trimmedNonEmpty(senderValue([](const EmailIdentity& identity) { return identity.signature(); },
                                       [](const EmailAccount& owner) { return owner.signature(); }));
}

std::optional<std::string> DraftComposition::senderPGPKeyID() const {
    return senderValue([](const EmailIdentity& identity) { return identity.pgpKeyId(); },
                       [](const EmailAccount& owner) { return owner.pgpKeyId(); });
}

std::optional<std::string> DraftComposition::senderSMIMECertificateID() const {
    return senderValue([](const EmailIdentity& identity) { return identity.smimeCertId(); },
                       [](const EmailAccount& owner) { return owner.smimeCertId(); });
}

EncryptionMode DraftComposition::effectiveEncryptionMode() const {
    if (const auto& chosen = encryptionMode.get()) {
        return *chosen;
    }
    const auto& sendingAccount = account.get();
    return sendingAccount ? sendingAccount->defaultEncryptionMode() : EncryptionMode::none;
}

bool DraftComposition::effectiveShouldSign() const {
    if (const auto& chosen = shouldSign.get()) {
        return *chosen;
    }
    const auto& sendingAccount = account.get();
    return sendingAccount && sendingAccount->alwaysSign();
}

std::vector<EmailRecipient> DraftComposition::allRecipients() const {
    auto all = to.get();
    const auto& copies = cc.get();
    const auto& blind = bcc.get();
    all.insert(all.end(), copies.begin(), copies.end());
    all.insert(all.end(), blind.begin(), blind.end());
    return all;
}

} // namespace varek::model
