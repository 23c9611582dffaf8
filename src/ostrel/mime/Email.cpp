#include "ostrel/mime/Email.h"

#include "ostrel/text/Unicode.h"

namespace ostrel::mime {

Email Email::fromNamesAndAddresses(std::optional<std::string> senderName, std::string senderAddress,
                                   const std::optional<std::vector<std::string>>& recipientNames,
                                   const std::vector<std::string>& recipientAddresses, std::string subject,
                                   std::string textBody, std::optional<std::string> htmlBody,
                                   std::optional<std::vector<Attachment>> attachments) {
    Email email;
    email.sender = EmailAddress(std::move(senderName), std::move(senderAddress));
    const bool paired = recipientNames && recipientNames->size() == recipientAddresses.size();
    for (std::size_t i = 0; i < recipientAddresses.size(); ++i) {
        email.recipients.emplace_back(paired ? std::optional<std::string>((*recipientNames)[i]) : std::nullopt,
                                      recipientAddresses[i]);
    }
    email.subject = std::move(subject);
    email.textBody = std::move(textBody);
    email.htmlBody = std::move(htmlBody);
    email.attachments = std::move(attachments);
    return email;
}

namespace {

std::vector<EmailAddress> parsedAddresses(const std::vector<std::string>& texts) {
    std::vector<EmailAddress> parsed;
    for (const auto& text : texts) {
        if (auto address = EmailAddress::parse(text)) {
            parsed.push_back(std::move(*address));
        }
    }
    return parsed;
}

} // namespace

std::optional<Email> Email::fromAddressTexts(std::string_view sender, const std::vector<std::string>& to,
                                             const std::vector<std::string>& cc, const std::vector<std::string>& bcc,
                                             std::string subject, std::string textBody,
                                             std::optional<std::string> htmlBody,
                                             std::optional<std::vector<Attachment>> attachments) {
    auto parsedSender = EmailAddress::parse(sender);
    if (!parsedSender) {
        return std::nullopt;
    }
    auto recipients = parsedAddresses(to);
    if (recipients.empty()) {
        return std::nullopt;
    }
    Email email;
    email.sender = std::move(*parsedSender);
    email.recipients = std::move(recipients);
    email.ccRecipients = parsedAddresses(cc);
    email.bccRecipients = parsedAddresses(bcc);
    email.subject = std::move(subject);
    email.textBody = std::move(textBody);
    email.htmlBody = std::move(htmlBody);
    email.attachments = std::move(attachments);
    return email;
}

std::optional<Email> Email::fromAddressTextsWithOneRecipient(std::string_view sender, std::string_view to,
                                                             const std::vector<std::string>& cc,
                                                             const std::vector<std::string>& bcc, std::string subject,
                                                             std::string textBody, std::optional<std::string> htmlBody,
                                                             std::optional<std::vector<Attachment>> attachments) {
    return fromAddressTexts(sender, std::vector<std::string>{std::string(to)}, cc, bcc, std::move(subject),
                            std::move(textBody), std::move(htmlBody), std::move(attachments));
}

std::vector<EmailAddress> Email::allRecipients() const {
    std::vector<EmailAddress> all;
    all.reserve(recipients.size() + ccRecipients.size() + bccRecipients.size());
    all.insert(all.end(), recipients.begin(), recipients.end());
    all.insert(all.end(), ccRecipients.begin(), ccRecipients.end());
    all.insert(all.end(), bccRecipients.begin(), bccRecipients.end());
    return all;
}

namespace {

std::vector<Attachment> attachmentsWhere(const std::optional<std::vector<Attachment>>& attachments, bool isInline) {
    std::vector<Attachment> selected;
    if (attachments) {
        for (const auto& attachment : *attachments) {
            if (attachment.isInline == isInline) {
                selected.push_back(attachment);
            }
        }
    }
    return selected;
}

} // namespace

std::vector<Attachment> Email::inlineAttachments() const { return attachmentsWhere(attachments, true); }

std::vector<Attachment> Email::regularAttachments() const { return attachmentsWhere(attachments, false); }

std::string Email::debugDescription() const {
    std::size_t attachmentCount = 0;
    std::size_t attachmentBytes = 0;
    if (attachments) {
        attachmentCount = attachments->size();
        for (const auto& attachment : *attachments) {
            attachmentBytes += attachment.data.size();
        }
    }
    return "Email {\n  Addresses: [redacted] (" + std::to_string(allRecipients().size()) +
           " recipient(s))\n  Subject: [redacted] (" + std::to_string(text::graphemeCount(subject)) +
           " character(s))\n  Text body: [redacted] (" + std::to_string(textBody.size()) +
           " byte(s))\n  HTML body: [redacted] (" + std::to_string(htmlBody ? htmlBody->size() : 0) +
           " byte(s))\n  Attachments: [names redacted] (" + std::to_string(attachmentCount) + " file(s), " +
           std::to_string(attachmentBytes) + " byte(s))\n}";
}

} // namespace ostrel::mime
