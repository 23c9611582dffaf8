#include "varek/viewmodels/MessageRowPresentation.h"

#include "varek/foundation/Localization.h"
#include "varek/foundation/RelativeMessageDate.h"
#include "varek/model/compose/LocalDraftProtection.h"
#include "varek/model/entities/Message.h"
#include "varek/model/security/SecurityStatus.h"
#include "varek/model/threading/MessageThread.h"
#include "varek/store/persistence/MailEntityKeys.h"

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <chrono>
#include <memory>
#include <vector>

namespace varek::viewmodels {

namespace {

using foundation::Localization;
using model::Message;

constexpr std::string_view noSubject = "(No Subject)";

std::string joinedParts(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (const std::string& part : parts) {
        if (!out.empty()) out += separator;
        out += part;
    }
    return out;
}

// Month, day and year in the user's locale and zone, for dates the
// system clock cannot hold.
std::string longAgoDateText(store::Date date) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale& locale = icu::Locale::getDefault();
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status)) return {};
    const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString("yMMMd"), status);
    icu::SimpleDateFormat format(pattern, locale, status);
    if (U_FAILURE(status)) return {};
    format.adoptTimeZone(icu::TimeZone::createDefault());
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch());
    icu::UnicodeString text;
    format.format(static_cast<UDate>(milliseconds.count()), text);
    std::string out;
    return text.toUTF8String(out);
}

bool isEncryptedAndLocked(const Message& message) { return message.isEncrypted() && !message.memory().decryptedBody; }

std::string previewText(const Message& message) {
    if (!isEncryptedAndLocked(message)) return message.snippet();
    const std::string protocol = message.encryptionProtocol() == model::CryptoProtocol::smime ? "S/MIME" : "PGP";
    if (message.isSigned()) {
        return Localization::format("message.security.encrypted_and_signed", "%@ encrypted + signed", {protocol});
    }
    return Localization::format("message.security.encrypted", "%@ encrypted", {protocol});
}

RowTextRole previewRoleOf(const Message& message) {
    return isEncryptedAndLocked(message) ? RowTextRole::tertiary : RowTextRole::secondary;
}

std::optional<SecurityIndicator> securityOf(const Message& message) {
    if (!message.isEncrypted() && !message.isSigned()) return std::nullopt;
    return SecurityIndicator::forMessage(message);
}

std::string signaturePart(const Message& message) {
    const auto raw = message.object().optional(store::keys::message::signatureResultRaw);
    const auto result = raw ? model::signatureVerificationResultFromRawValue(*raw) : std::nullopt;
    const std::string shown = result ? model::displayText(*result)
                                     : Localization::text("security.signature_result.not_checked", "Not Checked");
    return Localization::format("message.status.signature", "Signature: %@", {shown});
}

std::string unreadText() { return Localization::text("message.status.unread", "Unread"); }
std::string encryptedText() { return Localization::text("message.status.encrypted", "Encrypted"); }
std::string signedText() { return Localization::text("message.status.signed", "Signed"); }
std::string attachmentsText() { return Localization::text("message.status.has_attachments", "Has attachments"); }
std::string flaggedText() { return Localization::text("message.status.flagged", "Flagged"); }

std::string rowText(std::string_view english) { return Localization::text(english, english); }

const MessageRowPresentation::DateText& dateTextOr(const MessageRowPresentation::DateText& given) {
    static const MessageRowPresentation::DateText standard = rowDateText;
    return given ? given : standard;
}

} // namespace

model::MessageListDensity rowDensity(std::string_view raw) {
    return raw == model::rawValue(model::MessageListDensity::compact) ? model::MessageListDensity::compact
                                                                      : model::MessageListDensity::comfortable;
}

std::string rowDateText(store::Date date) {
    using Clock = std::chrono::system_clock;
    const auto earliest = std::chrono::floor<std::chrono::microseconds>(Clock::time_point::min());
    const auto latest = std::chrono::floor<std::chrono::microseconds>(Clock::time_point::max());
    if (date.time_since_epoch() <= earliest.time_since_epoch() || date.time_since_epoch() >= latest.time_since_epoch())
        return longAgoDateText(date);
    return foundation::formatRelativeMessageDate(Clock::time_point(date.time_since_epoch()));
}

MessageRowPresentation MessageRowPresentation::forMessage(const Message& message, model::MessageListDensity density,
                                                          const DateText& dateText) {
    MessageRowPresentation row;
    row.kind = Kind::message;
    row.density = density;
    const bool unread = !message.isRead();
    row.isUnread = unread;
    row.title = message.senderDisplayName();
    row.titleIsSemibold = unread;
    if (message.isServerDraft()) {
        row.draftBadge = RowDraftBadge::serverDraft;
        row.draftBadgeText = rowText("SERVER DRAFT");
    } else if (model::isLocalOnlyDraft(message)) {
        row.draftBadge = RowDraftBadge::localDraft;
        row.draftBadgeText = rowText("DRAFT");
    }
    row.security = securityOf(message);
    row.hasAttachments = message.hasAttachments();
    row.dateText = dateTextOr(dateText)(message.dateOrDistantPast());
    row.isFlagged = message.isFlagged();
    const std::string subject = message.subject();
    row.secondLine = subject.empty() ? std::string(noSubject) : subject;
    row.secondLineIsMedium = unread;
    row.secondLineRole = subject.empty() ? RowTextRole::secondary : RowTextRole::primary;
    row.preview = previewText(message);
    row.previewRole = previewRoleOf(message);

    std::vector<std::string> summary;
    if (unread) summary.push_back(unreadText());
    if (row.draftBadge == RowDraftBadge::serverDraft) {
        summary.push_back(Localization::text("message.status.server_draft", "Server draft"));
    } else if (row.draftBadge == RowDraftBadge::localDraft) {
        summary.push_back(Localization::text("message.status.local_draft", "Local draft"));
    }
    summary.push_back(row.title);
    summary.push_back(subject.empty() ? Localization::text("message.subject.no_subject", noSubject) : subject);
    summary.push_back(row.dateText);
    if (message.isEncrypted()) summary.push_back(encryptedText());
    if (message.isSigned()) summary.push_back(signedText());
    if (message.hasAttachments()) summary.push_back(attachmentsText());
    if (message.isFlagged()) summary.push_back(flaggedText());
    if (message.isSigned()) summary.push_back(signaturePart(message));
    row.accessibilityLabel = joinedParts(summary, ", ");
    switch (row.draftBadge) {
    case RowDraftBadge::serverDraft: row.accessibilityHint = rowText("Create a local working copy"); break;
    case RowDraftBadge::localDraft: row.accessibilityHint = rowText("Edit draft"); break;
    case RowDraftBadge::none: row.accessibilityHint = rowText("Open message"); break;
    }
    return row;
}

MessageRowPresentation MessageRowPresentation::forThread(const model::MessageThread& thread,
                                                         model::MessageListDensity density, const DateText& dateText) {
    MessageRowPresentation row;
    row.kind = Kind::thread;
    row.density = density;
    const auto latest = thread.latestMessage();
    const bool unread = thread.unreadCount > 0;
    const std::size_t count = thread.messages.size();
    row.isUnread = unread;
    row.title = thread.subject.empty() ? std::string(noSubject) : thread.subject;
    row.titleIsSemibold = unread;
    if (count > 1) row.countText = Localization::format("%lld", "%lld", {std::to_string(count)});
    if (latest) {
        row.security = securityOf(*latest);
        row.dateText = dateTextOr(dateText)(latest->dateOrDistantPast());
        row.preview = previewText(*latest);
        row.previewRole = previewRoleOf(*latest);
    }
    row.hasAttachments = thread.hasAttachments;
    row.isFlagged = thread.isFlagged;

    std::vector<std::string> metadata;
    metadata.push_back(latest ? latest->senderDisplayName()
                              : Localization::text("message.sender.unknown", "Unknown Sender"));
    if (thread.participantCount > 1) {
        metadata.push_back(Localization::format("thread.metadata.participants", "%d participants",
                                                {std::to_string(thread.participantCount)}));
    }
    if (count > 1) {
        metadata.push_back(Localization::format("thread.metadata.messages", "%d messages", {std::to_string(count)}));
    }
    row.secondLine = joinedParts(metadata, " \u00B7 ");
    row.secondLineIsMedium = unread;
    row.secondLineRole = RowTextRole::secondary;

    std::vector<std::string> summary;
    if (unread) summary.push_back(unreadText());
    summary.push_back(row.title);
    if (latest) {
        summary.push_back(latest->senderDisplayName());
        summary.push_back(row.dateText);
        if (latest->isEncrypted()) summary.push_back(encryptedText());
        if (latest->isSigned()) summary.push_back(signedText());
    }
    if (thread.hasAttachments) summary.push_back(attachmentsText());
    if (thread.isFlagged) summary.push_back(flaggedText());
    if (latest && latest->isSigned()) summary.push_back(signaturePart(*latest));
    row.accessibilityLabel = joinedParts(summary, ", ");
    row.accessibilityHint = rowText("Open thread");
    return row;
}

} // namespace varek::viewmodels
