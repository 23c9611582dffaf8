#include "ostrel/imap/types/Message.h"

#include "ostrel/text/Regex.h"
#include "ostrel/text/Unicode.h"

namespace ostrel::imap {

namespace {

std::string lower(const std::optional<std::string>& text) { return text ? text::toLowerASCII(*text) : std::string(); }

bool isAttachment(const MessagePart& part) {
    if (part.contentId) return false;
    return lower(part.disposition) == "attachment" || (part.filename && !part.filename->empty());
}

std::optional<MessagePart> firstTextPart(const Message& message, std::string_view prefix) {
    for (auto& part : message.textParts()) {
        if (text::toLowerASCII(part.contentType).starts_with(prefix)) return part;
    }
    return std::nullopt;
}

// The first `count` user-perceived characters, or the text when shorter.
std::string graphemePrefix(std::string_view text, std::size_t count, bool& cut) {
    std::string out;
    std::size_t taken = 0;
    cut = false;
    text::forEachGrapheme(text, [&](std::string_view grapheme) {
        if (taken == count) {
            cut = true;
            return;
        }
        out += grapheme;
        ++taken;
    });
    return out;
}

std::string shortened(const std::string& text, std::size_t limit) {
    bool cut = false;
    auto head = graphemePrefix(text, limit, cut);
    if (!cut) return text;
    return graphemePrefix(text, limit - 3, cut) + "...";
}

} // namespace

std::vector<MessagePart> Message::attachments() const {
    std::vector<MessagePart> out;
    for (const auto& part : parts) {
        if (isAttachment(part)) out.push_back(part);
    }
    return out;
}

std::vector<MessagePart> Message::inlineParts() const {
    std::vector<MessagePart> out;
    for (const auto& part : parts) {
        if (part.contentId) out.push_back(part);
    }
    return out;
}

std::vector<MessagePart> Message::textParts() const {
    std::vector<MessagePart> out;
    for (const auto& part : parts) {
        if (text::toLowerASCII(part.contentType).starts_with("text/") && lower(part.disposition) != "attachment") {
            out.push_back(part);
        }
    }
    return out;
}

std::optional<MessagePart> Message::textPart() const { return firstTextPart(*this, "text/plain"); }

std::optional<MessagePart> Message::htmlPart() const { return firstTextPart(*this, "text/html"); }

std::optional<std::string> Message::textBody() const {
    auto part = textPart();
    return part ? part->textContent() : std::nullopt;
}

std::optional<std::string> Message::htmlBody() const {
    auto part = htmlPart();
    return part ? part->textContent() : std::nullopt;
}

std::string Message::preview(std::size_t maxLength) const {
    std::string text;
    if (auto plain = textBody()) {
        text = text::trimWhitespaceAndNewlines(*plain);
    } else if (auto html = htmlBody()) {
        static const auto tag = text::Regex::compile("<[^>]+>");
        text = text::trimWhitespaceAndNewlines(tag->replacingMatches(*html, ""));
    } else {
        return "No preview available";
    }
    bool cut = false;
    auto head = graphemePrefix(text, maxLength, cut);
    return cut ? head + "..." : text;
}

std::string Message::description() const {
    auto subject = header.subject ? shortened(*header.subject, 50) : "No subject";
    auto sender = header.from ? shortened(*header.from, 30) : "No sender";
    return "Email #" + std::to_string(header.sequenceNumber.value) + " | " + subject + " | From: " + sender;
}

std::string Message::debugDescription() const {
    return "Message {\n  Sequence: " + std::to_string(header.sequenceNumber.value) +
           "\n  UID present: " + (header.uid ? "true" : "false") +
           "\n  Headers: [redacted]\n  Flags: " + std::to_string(header.flags.size()) +
           "\n  MIME parts: " + std::to_string(parts.size()) + "\n  Attachments: [names redacted] (" +
           std::to_string(attachments().size()) + " file(s))\n}";
}

} // namespace ostrel::imap
