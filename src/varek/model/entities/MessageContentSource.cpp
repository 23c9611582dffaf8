#include "varek/model/entities/MessageContentSource.h"

#include "varek/foundation/Localization.h"
#include "varek/model/entities/EmailAccount.h"
#include "varek/model/entities/Mailbox.h"
#include "varek/model/entities/Message.h"

namespace varek::model {
namespace {

struct LiveChain {
    Mailbox mailbox;
    EmailAccount account;
    std::uint32_t uid;
};

// The message with its live mailbox, that mailbox's live account and a
// server UID; none when any link is missing or deleted.
std::optional<LiveChain> liveChain(const Message& message) {
    if (!message.isLive()) return std::nullopt;
    auto mailbox = message.mailbox();
    if (!mailbox || !mailbox->isLive()) return std::nullopt;
    auto account = mailbox->account();
    if (!account || !account->isLive()) return std::nullopt;
    auto uid = storedUID(message.object().optional(store::keys::message::uid));
    if (!uid) return std::nullopt;
    return LiveChain{*mailbox, *account, *uid};
}

} // namespace

MessageContentSource::MissingMailboxEpoch::MissingMailboxEpoch()
    : std::runtime_error(foundation::Localization::text(
          "message.reader.mailbox_sync_required", "Sync this account before loading the message, then try again.")) {}

std::optional<MessageContentSource> MessageContentSource::capture(const Message& message) {
    auto chain = liveChain(message);
    if (!chain) return std::nullopt;
    MessageContentSource source;
    source.messageID = message.object().objectId();
    source.mailboxID = chain->mailbox.object().objectId();
    source.accountID = chain->account.object().objectId();
    source.uid = chain->uid;
    source.uidValidity = chain->mailbox.uidValidity();
    source.mailboxPath = chain->mailbox.path();
    source.accountConfiguration = chain->account.snapshot();
    return source;
}

bool MessageContentSource::isCurrent(const Message& message) const {
    auto chain = liveChain(message);
    if (!chain || message.object().objectId() != messageID || chain->mailbox.object().objectId() != mailboxID ||
        chain->account.object().objectId() != accountID)
        return false;
    const Mailbox& mailbox = chain->mailbox;
    const EmailAccount& account = chain->account;
    const EmailAccountSnapshot& captured = accountConfiguration;
    if (!account.isEnabled() || chain->uid != uid || mailbox.path() != mailboxPath ||
        mailbox.uidValidity() != uidValidity)
        return false;
    if (account.isLocalArchive() || account.id() != captured.id) return false;
    return account.emailAddress() == captured.emailAddress && account.username() == captured.username &&
           account.imapHost() == captured.imapHost && account.imapPort() == captured.imapPort &&
           account.useSSL() == captured.imapUseImplicitTLS &&
           account.imapResponseLiteralLimitMB() == captured.imapResponseLiteralLimitMB;
}

std::uint32_t MessageContentSource::requiredUIDValidity() const {
    // A negative stored value cannot address a mailbox either.
    if (!uidValidity || *uidValidity <= 0 || *uidValidity >= 4294967296LL) throw MissingMailboxEpoch();
    return static_cast<std::uint32_t>(*uidValidity);
}

} // namespace varek::model
