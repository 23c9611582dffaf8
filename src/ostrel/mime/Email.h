#pragma once

// An outgoing message as plain values: the SMTP session takes its envelope
// from it and the MIME writer (MimeWriter.h) turns it into message text.

#include "ostrel/mime/Attachment.h"
#include "ostrel/mime/EmailAddress.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::mime {

struct Email {
    EmailAddress sender;
    std::vector<EmailAddress> recipients;
    std::vector<EmailAddress> ccRecipients;
    // Envelope only; never written into the message.
    std::vector<EmailAddress> bccRecipients;
    std::string subject;
    std::string textBody;
    // Absent: a plain-text message.
    std::optional<std::string> htmlBody;
    // Absent and empty both mean none.
    std::optional<std::vector<Attachment>> attachments;

    // The sender and recipients from names and addresses. Recipients get
    // names (even empty ones) only when `recipientNames` pairs up with
    // `recipientAddresses` one to one.
    static Email fromNamesAndAddresses(std::optional<std::string> senderName, std::string senderAddress,
                                       const std::optional<std::vector<std::string>>& recipientNames,
                                       const std::vector<std::string>& recipientAddresses, std::string subject,
                                       std::string textBody, std::optional<std::string> htmlBody = std::nullopt,
                                       std::optional<std::vector<Attachment>> attachments = std::nullopt);

    // Parses every text with EmailAddress::parse. Nothing when the sender
    // does not parse or no "To" text does; failing Cc and Bcc texts are
    // dropped.
    static std::optional<Email> fromAddressTexts(std::string_view sender, const std::vector<std::string>& to,
                                                 const std::vector<std::string>& cc,
                                                 const std::vector<std::string>& bcc, std::string subject,
                                                 std::string textBody,
                                                 std::optional<std::string> htmlBody = std::nullopt,
                                                 std::optional<std::vector<Attachment>> attachments = std::nullopt);
    // The same with a single "To" text.
    static std::optional<Email>
    fromAddressTextsWithOneRecipient(std::string_view sender, std::string_view to, const std::vector<std::string>& cc,
                                     const std::vector<std::string>& bcc, std::string subject, std::string textBody,
                                     std::optional<std::string> htmlBody = std::nullopt,
                                     std::optional<std::vector<Attachment>> attachments = std::nullopt);

    // To, then Cc, then Bcc; duplicates stay, the sender is not included.
    std::vector<EmailAddress> allRecipients() const;
    std::vector<Attachment> inlineAttachments() const;
    std::vector<Attachment> regularAttachments() const;

    // The form in which a message may appear in logs: counts only, never an
    // address, name, subject, body or file name.
    std::string debugDescription() const;
};

} // namespace ostrel::mime
