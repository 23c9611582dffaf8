#include "ostrel/imap/types/MessageInfo.h"

#include "ostrel/mime/HeaderDecoding.h"
#include "ostrel/text/Unicode.h"

namespace ostrel::imap {

namespace {

// Server bytes as UTF-8, invalid sequences replaced; no copy when valid.
void appendReadable(std::string& out, const std::optional<std::string>& bytes) {
    if (!bytes) return;
    if (text::isValidUTF8(*bytes)) {
        out += *bytes;
    } else {
        out += text::utf8WithReplacement(*bytes);
    }
}

// A name without encoded words that is valid UTF-8 is its own decoding:
// most are, and they go in without a temporary.
void appendDecodedEnvelopeText(std::string& out, const std::string& bytes) {
    if (bytes.find("=?") == std::string::npos && text::isValidUTF8(bytes)) {
        out += bytes;
    } else {
        out += decodedEnvelopeText(bytes);
    }
}

std::string formatAddress(const Address& address) {
    std::string out;
    out.reserve((address.name ? address.name->size() : 0) + (address.mailbox ? address.mailbox->size() : 0) +
                (address.host ? address.host->size() : 0) + 6);
    // The name goes in as decoded: this text is for display, not for a header.
    if (address.name) {
        out += '"';
        appendDecodedEnvelopeText(out, *address.name);
        if (out.size() == 1) out.clear();
    }
    const bool named = !out.empty();
    if (named) out += "\" <";
    appendReadable(out, address.mailbox);
    out += '@';
    appendReadable(out, address.host);
    if (named) out += '>';
    return out;
}

} // namespace

std::string decodedEnvelopeText(const std::string& bytes) {
    return text::isValidUTF8(bytes) ? mime::decodeEncodedWords(bytes)
                                    : mime::decodeEncodedWords(text::utf8WithReplacement(bytes));
}

std::string formatEnvelopeAddress(const EnvelopeAddress& address) {
    if (auto* single = std::get_if<Address>(&address)) return formatAddress(*single);
    const auto& group = std::get<AddressGroup>(address);
    auto out = decodedEnvelopeText(group.name) + ": ";
    for (std::size_t i = 0; i < group.members.size(); ++i) {
        if (i) out += ", ";
        out += formatAddress(group.members[i]);
    }
    return out;
}

std::string MessageInfo::description() const {
    std::string out;
    if (from) out += "From: " + *from + "\n";
    if (subject) out += "Subject: " + *subject + "\n";
    if (date) out += "Date: " + mime::displayDateString(*date);
    if (!parts.empty()) {
        out += "\n\nParts:";
        for (const auto& part : parts) {
            out += "\n- " + part.sectionText() + ": " + part.contentType;
            if (part.filename) out += " (" + *part.filename + ")";
        }
    }
    return out;
}

} // namespace ostrel::imap
