#include "varek/model/entities/Message.h"

#include "varek/foundation/UnicodeText.h"
#include "varek/model/entities/Mailbox.h"
#include "varek/model/entities/RawValueTable.h"

#include <algorithm>
#include <set>

namespace varek::model {
namespace {

constexpr RawValueTable<RemoteDraftErrorCode, 6> remoteDraftErrorCodes{{
    {RemoteDraftErrorCode::accountDisabled, "accountDisabled"},
    {RemoteDraftErrorCode::offline, "offline"},
    {RemoteDraftErrorCode::authentication, "authentication"},
    {RemoteDraftErrorCode::transport, "transport"},
    {RemoteDraftErrorCode::invalidCheckpoint, "invalidCheckpoint"},
    {RemoteDraftErrorCode::staleGeneration, "staleGeneration"},
}};

constexpr RawValueTable<MessagePendingAction, 2> pendingActions{{
    {MessagePendingAction::move, "move"},
    {MessagePendingAction::remove, "delete"},
}};

bool isPresentText(const std::optional<std::string>& text) {
    return text && !foundation::trimmingWhitespaceAndNewlines(*text).empty();
}

std::optional<std::string> headerValue(const std::map<std::string, std::string>& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (key.size() == name.size() && foundation::startsWithIgnoringASCIICase(key, name)) return value;
    }
    return std::nullopt;
}

} // namespace

std::string_view rawValue(RemoteDraftErrorCode code) { return remoteDraftErrorCodes.rawValue(code); }

std::optional<RemoteDraftErrorCode> remoteDraftErrorCodeFromRawValue(std::string_view text) {
    return remoteDraftErrorCodes.fromRawValue(text);
}

std::string_view rawValue(MessagePendingAction action) { return pendingActions.rawValue(action); }

std::optional<MessagePendingAction> messagePendingActionFromRawValue(const std::optional<std::string>& text) {
    return text ? pendingActions.fromRawValue(*text) : std::nullopt;
}

bool isSignedExceptPGPOpaque(SignatureFormat format) {
    return format != SignatureFormat::none && format != SignatureFormat::pgpOpaque;
}

Message Message::insert(store::ObjectContext& context) { return Message(insertEntity(context, entityName)); }

std::optional<Mailbox> Message::mailbox() const {
    store::ManagedObject* mailbox = object_->toOne("mailbox");
    if (!mailbox) return std::nullopt;
    return Mailbox(*mailbox);
}

void Message::setMailbox(const std::optional<Mailbox>& mailbox) {
    object_->setToOne("mailbox", mailbox ? &mailbox->object() : nullptr);
}

std::string Message::senderDisplayName() const {
    auto name = fromName();
    if (name && !name->empty()) return *name;
    return fromAddress();
}

store::Date Message::distantPast() {
    // 0001-01-01 00:00:00 UTC.
    return store::Date(std::chrono::microseconds(-62135596800LL * 1000000LL));
}

store::Date Message::dateOrDistantPast() const {
    if (!isLive()) return distantPast();
    // A missing or mistyped value must not fail a list sort.
    const store::Value& value = object_->value("date");
    if (const auto* date = std::get_if<store::Date>(&value)) return *date;
    return distantPast();
}

void Message::applyListUnsubscribeHeaders(const std::map<std::string, std::string>& headers) {
    auto unsubscribe = headerValue(headers, "List-Unsubscribe");
    if (unsubscribe && (unsubscribe->empty() || unsubscribe->size() > 16384)) unsubscribe.reset();
    auto post = headerValue(headers, "List-Unsubscribe-Post");
    if (post && post->size() > 1024) post.reset();
    object_->set(store::keys::message::listUnsubscribeHeader, unsubscribe);
    object_->set(store::keys::message::listUnsubscribePostHeader, unsubscribe ? post : std::nullopt);
}

void Message::applyHeaderExtras(const std::optional<std::string>& replyTo,
                                const std::map<std::string, std::string>& headers, bool identityHeadersTrusted,
                                bool isNewRow) {
    // A row whose new headers need review keeps what it had.
    if (!identityHeadersTrusted && !isNewRow) return;
    setReplyToAddress(replyTo);
    applyListUnsubscribeHeaders(headers);
}

void Message::reconcileAttachments(const std::vector<IMAPAttachmentInfo>& parts, store::ObjectContext& context) {
    std::vector<store::ManagedObject*> rows = object_->toMany("attachments");
    std::vector<std::pair<std::string, store::ManagedObject*>> byIdText;
    for (store::ManagedObject* row : rows) {
        auto id = row->optional(store::keys::attachment::id);
        byIdText.emplace_back(id ? id->toUpperString() : std::string(), row);
    }
    std::stable_sort(byIdText.begin(), byIdText.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    std::map<std::string, store::ManagedObject*> byPart;
    for (auto& [idText, row] : byIdText) {
        std::string partId = requiredText(*row, store::keys::attachment::partId);
        if (byPart.count(partId)) {
            context.deleteObject(*row);
            continue;
        }
        byPart.emplace(partId, row);
    }

    std::set<std::string> incoming;
    for (const auto& part : parts)
        incoming.insert(part.partId);

    for (const auto& part : parts) {
        auto found = byPart.find(part.partId);
        if (found != byPart.end()) {
            store::ManagedObject& row = *found->second;
            row.set(store::keys::attachment::filename, part.filename);
            row.set(store::keys::attachment::mimeType, part.mimeType);
            row.set(store::keys::attachment::size, part.size);
            row.set(store::keys::attachment::contentId, part.contentId);
            row.setToOne("message", object_.get());
            continue;
        }
        store::ManagedObject& row = context.insert("Attachment");
        row.set(store::keys::attachment::id, store::Uuid::random());
        row.set(store::keys::attachment::filename, part.filename);
        row.set(store::keys::attachment::mimeType, part.mimeType);
        row.set(store::keys::attachment::size, part.size);
        row.set(store::keys::attachment::partId, part.partId);
        row.set(store::keys::attachment::isDownloaded, false);
        row.set(store::keys::attachment::contentId, part.contentId);
        row.setToOne("message", object_.get());
        byPart.emplace(part.partId, &row);
    }

    for (auto& [partId, row] : byPart) {
        if (!incoming.count(partId) && !row->isDeleted()) context.deleteObject(*row);
    }
    setHasAttachments(!parts.empty());
}

bool Message::isPendingMoveAppliedLocally() const {
    if (messagePendingActionFromRawValue(pendingActionRaw()) != MessagePendingAction::move) return false;
    auto destination = pendingDestinationMailboxPath();
    auto current = mailbox();
    if (!current) return !destination;
    return pendingDestinationIs(*current);
}

bool Message::pendingSourceIs(const Mailbox& mailbox) const {
    const auto path = pendingSourceMailboxPath();
    return path && mailbox.isNamed(*path, pendingSourceMailboxServerName());
}

bool Message::pendingDestinationIs(const Mailbox& mailbox) const {
    const auto path = pendingDestinationMailboxPath();
    return path && mailbox.isNamed(*path, pendingDestinationMailboxServerName());
}

void Message::setPendingSourceMailbox(const std::optional<Mailbox>& mailbox) {
    setPendingSourceMailboxPath(mailbox ? std::optional(mailbox->path()) : std::nullopt);
    if (mailbox) object_->set(store::keys::message::pendingSourceMailboxServerName, mailbox->serverName());
}

void Message::setPendingDestinationMailbox(const std::optional<Mailbox>& mailbox) {
    setPendingDestinationMailboxPath(mailbox ? std::optional(mailbox->path()) : std::nullopt);
    if (mailbox) object_->set(store::keys::message::pendingDestinationMailboxServerName, mailbox->serverName());
}

MessageCachedBody Message::cachedBodyForDisplay() const {
    using Kind = MessageCachedBody::Kind;
    if (!isLive()) return {Kind::notLoaded, {}};
    const MessageMemory& memory = this->memory();
    if (isPresentText(memory.decryptedHTMLBody)) return {Kind::html, *memory.decryptedHTMLBody};
    if (isPresentText(memory.decryptedTextBody)) return {Kind::plainText, *memory.decryptedTextBody};
    if (isPresentText(memory.decryptedBody)) return {Kind::plainText, *memory.decryptedBody};
    if (memory.decryptedHTMLBody || memory.decryptedTextBody || memory.decryptedBody) return {Kind::empty, {}};
    if (isEncrypted()) return {Kind::encrypted, {}};
    auto format = object_->optional(store::keys::message::signatureFormatRaw);
    if (format) {
        auto parsed = signatureFormatFromRawValue(*format);
        if (parsed && isSignedExceptPGPOpaque(*parsed)) return {Kind::needsSignatureVerification, {}};
    }
    if (auto html = htmlBody(); isPresentText(html)) return {Kind::html, *html};
    if (auto text = textBody(); isPresentText(text)) return {Kind::plainText, *text};
    return {bodyFetched() ? Kind::empty : Kind::notLoaded, {}};
}

MessageMemory& Message::memory() const { return object_->transient<MessageMemory>(); }

std::optional<RemoteDraftServerIdentity> Message::remoteDraftServerIdentity() const {
    auto validity = storedUIDValidity(object_->optional(store::keys::message::remoteDraftUIDValidityRaw));
    auto uid = storedUID(object_->optional(store::keys::message::remoteDraftUIDRaw));
    if (!validity || !uid) return std::nullopt;
    return RemoteDraftServerIdentity{*validity, *uid};
}

void Message::setRemoteDraftServerIdentity(const std::optional<RemoteDraftServerIdentity>& identity) {
    object_->set(store::keys::message::remoteDraftUIDValidityRaw,
                 identity ? std::optional<std::int64_t>(identity->first) : std::nullopt);
    object_->set(store::keys::message::remoteDraftUIDRaw,
                 identity ? std::optional<std::int64_t>(identity->second) : std::nullopt);
}

void Message::setRemoteDraftLastErrorCode(std::optional<RemoteDraftErrorCode> code) {
    object_->set(store::keys::message::remoteDraftLastErrorCodeRaw,
                 code ? std::optional<std::string>(rawValue(*code)) : std::nullopt);
}

bool Message::isServerDraft() const {
    if (!isDraft() || !storedUID(uid())) return false;
    auto box = mailbox();
    return box && box->specialUse() == MailboxType::drafts;
}

} // namespace varek::model
