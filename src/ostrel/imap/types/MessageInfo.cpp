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

std::string formatAddress(const Address& address) {
    // The name goes in as decoded: this text is for display, not for a header.
    auto out = address.name ? decodedEnvelopeText(*address.name) : std::string();
    const bool named = !out.empty();
    if (named) {
        out.insert(out.begin(), '"');
        out += "\" <";
    }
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
