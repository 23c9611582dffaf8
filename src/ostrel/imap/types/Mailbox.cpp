#include "ostrel/imap/types/Mailbox.h"

#include "ostrel/text/Unicode.h"

#include <array>

namespace ostrel::imap {

namespace {

struct AttributeName {
    std::uint16_t bit;
    const char* wire;
    const char* described;
};

constexpr std::array<AttributeName, 12> attributeNames{{
    {Mailbox::Info::Attributes::noSelect, "\\Noselect", "noSelect"},
    {Mailbox::Info::Attributes::hasChildren, "\\HasChildren", "hasChildren"},
    {Mailbox::Info::Attributes::hasNoChildren, "\\HasNoChildren", "hasNoChildren"},
    {Mailbox::Info::Attributes::marked, "\\Marked", "marked"},
    {Mailbox::Info::Attributes::unmarked, "\\Unmarked", "unmarked"},
    {Mailbox::Info::Attributes::archive, "\\Archive", "\\Archive"},
    {Mailbox::Info::Attributes::drafts, "\\Drafts", "\\Drafts"},
    {Mailbox::Info::Attributes::flagged, "\\Flagged", "\\Flagged"},
    {Mailbox::Info::Attributes::junk, "\\Junk", "\\Junk"},
    {Mailbox::Info::Attributes::sent, "\\Sent", "\\Sent"},
    {Mailbox::Info::Attributes::trash, "\\Trash", "\\Trash"},
    {Mailbox::Info::Attributes::inbox, "\\Inbox", "\\Inbox"},
}};
constexpr std::size_t firstSpecialUse = 5;

std::optional<Mailbox::Info> firstWith(const std::vector<Mailbox::Info>& mailboxes, std::uint16_t attribute) {
    for (const auto& mailbox : mailboxes) {
        if (mailbox.attributes.contains(attribute)) return mailbox;
    }
    return std::nullopt;
}

} // namespace

Mailbox::Info::Attributes Mailbox::Info::Attributes::fromServer(const std::vector<std::string>& serverAttributes) {
    Attributes attributes;
    for (const auto& attribute : serverAttributes) {
        auto folded = text::toLowerASCII(attribute);
        for (std::size_t i = 0; i < attributeNames.size(); ++i) {
            bool matches = i < firstSpecialUse ? folded == text::toLowerASCII(attributeNames[i].wire)
                                               : attribute.find(attributeNames[i].wire) != std::string::npos;
            if (matches) {
                attributes.rawValue_ |= attributeNames[i].bit;
                break;
            }
        }
    }
    return attributes;
}

bool Mailbox::Info::Attributes::insert(std::uint16_t options) {
    bool added = !contains(options);
    rawValue_ |= options;
    return added;
}

bool Mailbox::Info::Attributes::remove(std::uint16_t options) {
    bool present = intersects(options);
    rawValue_ &= static_cast<std::uint16_t>(~options);
    return present;
}

std::string Mailbox::Info::Attributes::description() const {
    std::string out = "[";
    for (const auto& name : attributeNames) {
        if (!contains(name.bit)) continue;
        if (out.size() > 1) out += ", ";
        out += name.described;
    }
    return out + "]";
}

std::string Mailbox::Info::description() const {
    std::string out = "Info(" + name;
    if (!attributes.isEmpty()) out += ", attributes: " + attributes.description();
    if (hierarchyDelimiter) out += ", delimiter: " + *hierarchyDelimiter;
    return out + ")";
}

std::optional<std::string> Mailbox::Info::delimiterCharacter(unsigned char byte) {
    if (byte == 0) return std::nullopt;
    std::string out;
    text::appendUTF8(out, byte);
    return out;
}

std::optional<SequenceNumberSet> Mailbox::Status::lastMessages(std::int64_t count) const {
    // The set type would read a backwards range forwards and name a message
    // past the end.
    if (messageCount <= 0 || count <= 0) return std::nullopt;
    SequenceNumberSet set;
    set.insertNumbers(std::max<std::int64_t>(1, messageCount - count + 1), messageCount);
    return set;
}

std::string Mailbox::Status::description() const {
    std::string out = "Status(messages=" + std::to_string(messageCount);
    if (firstUnseen > 0) out += ", firstUnseen=" + std::to_string(firstUnseen);
    if (recentCount > 0) out += ", recent=" + std::to_string(recentCount);
    if (isReadOnly) out += ", readonly";
    return out + ")";
}

std::vector<Mailbox::Info> specialUseMailboxes(const std::vector<Mailbox::Info>& mailboxes) {
    std::vector<Mailbox::Info> out;
    for (const auto& mailbox : mailboxes) {
        if (mailbox.attributes.intersects(Mailbox::Info::Attributes::specialUse)) out.push_back(mailbox);
    }
    return out;
}

std::optional<Mailbox::Info> inboxMailbox(const std::vector<Mailbox::Info>& mailboxes) {
    if (auto found = firstWith(mailboxes, Mailbox::Info::Attributes::inbox)) return found;
    for (const auto& mailbox : mailboxes) {
        if (text::toUpperASCII(mailbox.name) == "INBOX") return mailbox;
    }
    return std::nullopt;
}

std::optional<Mailbox::Info> trashMailbox(const std::vector<Mailbox::Info>& mailboxes) {
    return firstWith(mailboxes, Mailbox::Info::Attributes::trash);
}
std::optional<Mailbox::Info> archiveMailbox(const std::vector<Mailbox::Info>& mailboxes) {
    return firstWith(mailboxes, Mailbox::Info::Attributes::archive);
}
std::optional<Mailbox::Info> sentMailbox(const std::vector<Mailbox::Info>& mailboxes) {
    return firstWith(mailboxes, Mailbox::Info::Attributes::sent);
}
std::optional<Mailbox::Info> draftsMailbox(const std::vector<Mailbox::Info>& mailboxes) {
    return firstWith(mailboxes, Mailbox::Info::Attributes::drafts);
}
std::optional<Mailbox::Info> junkMailbox(const std::vector<Mailbox::Info>& mailboxes) {
    return firstWith(mailboxes, Mailbox::Info::Attributes::junk);
}
std::optional<Mailbox::Info> flaggedMailbox(const std::vector<Mailbox::Info>& mailboxes) {
    return firstWith(mailboxes, Mailbox::Info::Attributes::flagged);
}

} // namespace ostrel::imap
