#pragma once
// A fetched message body and the pure steps that build it from the parts of
// the message's structure: the role of each part, which parts are fetched,
// text decoding, the size caps, and the inputs and outputs of crypto
// detection.
#include "ostrel/imap/types/MessagePart.h"
#include "varek/services/imap/IMAPCryptoDetection.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varek::services {

struct IMAPAttachmentInfo {
    std::string filename;
    std::string mimeType;
    std::int64_t size = 0;
    std::string partId;
    std::optional<std::string> contentId;
    bool operator==(const IMAPAttachmentInfo&) const = default;
};

struct IMAPMessageBody {
    std::uint32_t uid = 0;
    std::optional<std::string> textBody;
    std::optional<std::string> htmlBody;
    std::vector<IMAPAttachmentInfo> attachments;
    bool isEncrypted = false;
    bool isSigned = false;
    bool isPGPMIME = false;
    bool isInlinePGP = false;
    bool isSMIME = false;
    std::optional<std::string> pgpArmoredBlock;
    std::optional<std::string> detachedSignature;
    std::optional<std::string> signedContent;
    std::optional<DetectionResult> detectionResult;
    std::optional<std::string> smimeData;
};

// 25 MiB: one part, all parts of a body, a raw message, a decoded attachment.
inline constexpr std::int64_t messageContentLimitBytes = 26'214'400;
inline constexpr std::size_t fetchablePartLimit = 64;
inline constexpr std::size_t generatedAttachmentNameLimit = 160;

enum class MIMEPartRole { plainText, html, attachment, multipart };

namespace messagebody {

MIMEPartRole classifyPart(const ostrel::imap::MessagePart& part);
// Whether the body fetch downloads the part; `hasPGPEncryptedPart` is
// hasPGPEncryptedPart() of the whole list.
bool isFetchable(const ostrel::imap::MessagePart& part, bool hasPGPEncryptedPart);
bool hasPGPEncryptedPart(const std::vector<ostrel::imap::MessagePart>& parts);

// The lowercased charset parameter, quotes stripped from its ends.
std::optional<std::string> charsetParameter(std::string_view contentType);
// The declared charset's converter, then UTF-8, ISO 8859-1 and US-ASCII;
// none only when every one of them refuses the bytes.
std::optional<std::string> decodeText(std::string_view bytes, const std::optional<std::string>& charset);
// The part's text: transfer decoding, then decodeText with its charset.
std::optional<std::string> bodyText(const ostrel::imap::MessagePart& part);

// Throws VarekError imap/fetchFailed "<label> exceeds size limit" past `limit`.
void checkSizeLimit(std::size_t byteCount, std::int64_t limit, std::string_view label);

IMAPAttachmentInfo attachmentInfo(const ostrel::imap::MessagePart& part);
std::vector<MIMEPartInfo> makeMIMEPartInfos(const std::vector<ostrel::imap::MessagePart>& parts);

struct PGPMIMEContent {
    std::optional<std::string> signedContent;
    std::optional<std::string> detachedSignature;
    std::optional<std::string> pgpMessage;
};
PGPMIMEContent extractPGPMIMEContent(const std::vector<ostrel::imap::MessagePart>& parts,
                                     const DetectionResult& detection);

// Detection over the fetched parts and the decoded bodies, and the body's
// flags and texts from it.
void applyDetection(IMAPMessageBody& body, const std::vector<ostrel::imap::MessagePart>& parts);

} // namespace messagebody
} // namespace varek::services
