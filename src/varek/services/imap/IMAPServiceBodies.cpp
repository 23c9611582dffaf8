// Message bodies, raw sources and attachments of IMAPService.
#include "ostrel/text/Unicode.h"
#include "varek/services/imap/IMAPServiceFrame.h"

#include <algorithm>

namespace varek::services {

using foundation::VarekError;
using imapframe::onSession;
using imapframe::Session;
using ostrel::imap::IMAPServer;
using ostrel::imap::MessagePart;
using ostrel::imap::UID;
using namespace std::chrono_literals;

namespace {

VarekError fetchFailed(const char* context) {
    return VarekError(VarekError::Domain::imap, VarekError::Code::fetchFailed, context);
}

void requireUID(std::uint32_t uid) {
    if (uid == 0) throw VarekError(VarekError::Domain::imap, VarekError::Code::messageNotFound, "Invalid UID 0");
}

// One byte past the cap is kept, so the cap check sees the overrun while
// nothing beyond it is ever held.
constexpr std::size_t keptBytes = static_cast<std::size_t>(messageContentLimitBytes) + 1;

// Room for the transfer encoding of a part whose decoded size is at the
// cap: base64 with its line breaks stays under 1.4 times the content, and
// quoted-printable under 3.1 times.
std::size_t encodedCeiling(const MessagePart& part) {
    const auto encoding = ostrel::text::toLowerASCII(part.encoding.value_or(""));
    if (encoding == "base64") return keptBytes / 10 * 14;
    if (encoding == "quoted-printable") return keptBytes / 10 * 31;
    return keptBytes;
}

asio::awaitable<std::vector<MessagePart>> fetchStructure(Session session, std::uint32_t uid) {
    co_return co_await onSession(session, [uid](IMAPServer& server) { return server.fetchStructure(UID{uid}); });
}

asio::awaitable<std::string> fetchSection(Session session, std::uint32_t uid, ostrel::imap::Section section,
                                          std::size_t keepAtMost) {
    co_return co_await onSession(session,
                                 [&](IMAPServer& server) { return server.fetchPart(section, UID{uid}, keepAtMost); });
}

void logParts(const std::vector<MessagePart>& parts) {
    const auto log = imapframe::log();
    log->debug("Fetched message body metadata with {} MIME part(s)", parts.size());
    for (std::size_t index = 0; index < parts.size(); ++index) {
        log->debug("  Part[{}]: contentType={}, section={}, hasData={}", index, parts[index].contentType,
                   parts[index].sectionText(), parts[index].data.has_value());
    }
}

} // namespace

asio::awaitable<IMAPMessageBody> IMAPService::fetchMessageBody(std::uint32_t uid, IMAPMailboxAddress mailbox,
                                                               std::optional<std::uint32_t> expectedUIDValidity) {
    co_return co_await withOperationGate(performFetchMessageBody(uid, std::move(mailbox), expectedUIDValidity));
}

asio::awaitable<IMAPMessageBody>
IMAPService::performFetchMessageBody(std::uint32_t uid, IMAPMailboxAddress mailbox,
                                     std::optional<std::uint32_t> expectedUIDValidity) {
    requireSession();
    requireUID(uid);
    co_await ensureMailboxSelected(std::move(mailbox), expectedUIDValidity);
    const auto info = co_await withOperationTimeout(
        "FETCH_INFO", 30s,
        onSession(requireSession(), [uid](IMAPServer& server) { return server.fetchMessageInfo(UID{uid}); }));
    if (!info) throw VarekError(VarekError::Domain::imap, VarekError::Code::messageNotFound);
    auto parts = co_await withOperationTimeout("FETCH_STRUCTURE", 60s, fetchStructure(requireSession(), uid));

    const bool pgpEncrypted = messagebody::hasPGPEncryptedPart(parts);
    std::vector<MessagePart*> fetchable;
    for (auto& part : parts) {
        if (messagebody::isFetchable(part, pgpEncrypted)) fetchable.push_back(&part);
    }
    if (fetchable.size() > fetchablePartLimit) throw fetchFailed("Message contains too many fetchable MIME parts");
    std::int64_t announced = 0;
    for (const auto* part : fetchable) {
        if (part->encodedSize <= 0) continue;
        if (__builtin_add_overflow(announced, part->encodedSize, &announced) || announced > messageContentLimitBytes) {
            throw fetchFailed("Aggregate MIME body");
        }
    }
    std::int64_t received = 0;
    for (auto* part : fetchable) {
        auto bytes = co_await withOperationTimeout("FETCH_PART", 60s,
                                                   fetchSection(requireSession(), uid, part->section, keptBytes));
        messagebody::checkSizeLimit(bytes.size(), messageContentLimitBytes, "Message part");
        received += static_cast<std::int64_t>(bytes.size());
        if (received > messageContentLimitBytes) throw fetchFailed("Aggregate MIME body");
        part->data = std::move(bytes);
    }

    IMAPMessageBody body;
    body.uid = uid;
    for (const auto& part : parts) {
        switch (messagebody::classifyPart(part)) {
        case MIMEPartRole::plainText:
            if (!body.textBody && part.data) body.textBody = messagebody::bodyText(part);
            break;
        case MIMEPartRole::html:
            if (!body.htmlBody && part.data) body.htmlBody = messagebody::bodyText(part);
            break;
        case MIMEPartRole::attachment: body.attachments.push_back(messagebody::attachmentInfo(part)); break;
        case MIMEPartRole::multipart: break;
        }
    }
    logParts(parts);
    messagebody::applyDetection(body, parts);
    imapframe::log()->debug("fetchMessageBody: Detection results - isEncrypted={}, isSigned={}, isPGPMIME={}, "
                            "isInlinePGP={}, isSMIME={}",
                            body.isEncrypted, body.isSigned, body.isPGPMIME, body.isInlinePGP, body.isSMIME);
    imapframe::log()->debug("fetchMessageBody: topLevelContentType={}",
                            parts.empty() ? std::string("(none)") : parts.front().contentType);
    co_return body;
}

asio::awaitable<std::string> IMAPService::fetchRawMessage(std::uint32_t uid, IMAPMailboxAddress mailbox,
                                                          std::optional<std::uint32_t> expectedUIDValidity) {
    co_return co_await withOperationGate(performFetchRawMessage(uid, std::move(mailbox), expectedUIDValidity));
}

asio::awaitable<std::string> IMAPService::performFetchRawMessage(std::uint32_t uid, IMAPMailboxAddress mailbox,
                                                                 std::optional<std::uint32_t> expectedUIDValidity) {
    if (!server_) throw imapframe::notConnected();
    requireUID(uid);
    co_await ensureMailboxSelected(std::move(mailbox), expectedUIDValidity);
    if (!server_) throw imapframe::notConnected();
    auto bytes = co_await withOperationTimeout("FETCH_RAW", 60s, onSession(server_, [uid](IMAPServer& server) {
                                                   return server.fetchRawMessage(UID{uid}, keptBytes);
                                               }));
    messagebody::checkSizeLimit(bytes.size(), messageContentLimitBytes, "Raw message");
    co_return bytes;
}

asio::awaitable<std::string> IMAPService::fetchAttachmentData(std::uint32_t uid, std::string partId,
                                                              IMAPMailboxAddress mailbox,
                                                              std::optional<std::uint32_t> expectedUIDValidity) {
    co_return co_await withOperationGate(
        performFetchAttachmentData(uid, std::move(partId), std::move(mailbox), expectedUIDValidity));
}

asio::awaitable<std::string> IMAPService::performFetchAttachmentData(std::uint32_t uid, std::string partId,
                                                                     IMAPMailboxAddress mailbox,
                                                                     std::optional<std::uint32_t> expectedUIDValidity) {
    requireSession();
    requireUID(uid);
    co_await ensureMailboxSelected(std::move(mailbox), expectedUIDValidity);
    const auto parts = co_await withOperationTimeout("FETCH_STRUCTURE", 60s, fetchStructure(requireSession(), uid));
    const auto found =
        std::find_if(parts.begin(), parts.end(), [&](const MessagePart& part) { return part.sectionText() == partId; });
    if (found == parts.end()) throw fetchFailed("Attachment not found");
    const auto ceiling = encodedCeiling(*found);
    auto encoded =
        co_await withOperationTimeout("FETCH_PART", 60s, fetchSection(requireSession(), uid, found->section, ceiling));
    // An encoded form cut at its ceiling decodes to more than the cap would
    // allow, so the cut never passes for a whole attachment.
    if (encoded.size() >= ceiling) messagebody::checkSizeLimit(keptBytes, messageContentLimitBytes, "Attachment");
    auto decoded = found->decodedData(encoded);
    encoded.clear();
    encoded.shrink_to_fit();
    messagebody::checkSizeLimit(decoded.size(), messageContentLimitBytes, "Attachment");
    co_return decoded;
}

} // namespace varek::services
