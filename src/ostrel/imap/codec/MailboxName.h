#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::imap {

// A mailbox name as the server knows it. Names travel in modified UTF-7
// (RFC 3501 section 5.1.3); this type is the one place that converts, so
// everything above the codec handles names as UTF-8 text only.
class MailboxName {
public:
    MailboxName() = default;

    // From the application's UTF-8 text; non-ASCII characters and "&" are
    // encoded. Invalid UTF-8 sequences become U+FFFD.
    static MailboxName fromText(std::string_view utf8);
    // From the bytes a server sent, kept unchanged so that the name goes
    // back to the server exactly as received.
    static MailboxName fromWire(std::string wire) { return MailboxName(std::move(wire)); }
    static MailboxName inbox() { return MailboxName("INBOX"); }

    const std::string& wire() const { return wire_; }
    // The name as UTF-8 text: the modified UTF-7 decoded, or the wire bytes
    // unchanged when they are not valid modified UTF-7 (a server that sends
    // raw UTF-8).
    std::string text() const;

    bool isInbox() const;
    bool operator==(const MailboxName&) const = default;

    // The two conversions on their own; decoding gives nullopt for invalid
    // modified UTF-7 (bad base64, a stray "&", an unpaired surrogate, an
    // encoded printable ASCII character).
    static std::string encodeModifiedUtf7(std::string_view utf8);
    static std::optional<std::string> decodeModifiedUtf7(std::string_view wire);

private:
    explicit MailboxName(std::string wire) : wire_(std::move(wire)) {}
    std::string wire_;
};

} // namespace ostrel::imap
