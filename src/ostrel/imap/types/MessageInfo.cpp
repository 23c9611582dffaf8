#include "ostrel/imap/types/MessageInfo.h"

#include "ostrel/mime/HeaderDecoding.h"
#include "ostrel/text/Unicode.h"

namespace ostrel::imap {

namespace {

std::string readable(const std::optional<std::string>& bytes) {
    return bytes ? text::utf8WithReplacement(*bytes) : std::string();
}

std::string formatAddress(const Address& address) {
    auto mailbox = readable(address.mailbox) + "@" + readable(address.host);
    auto name = address.name ? mime::decodeEncodedWords(text::utf8WithReplacement(*address.name)) : std::string();
    // The name goes in as decoded: this text is for display, not for a header.
    return name.empty() ? mailbox : "\"" + name + "\" <" + mailbox + ">";
}

} // namespace

std::string formatEnvelopeAddress(const EnvelopeAddress& address) {
    if (auto* single = std::get_if<Address>(&address)) return formatAddress(*single);
    const auto& group = std::get<AddressGroup>(address);
    auto out = mime::decodeEncodedWords(text::utf8WithReplacement(group.name)) + ": ";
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
