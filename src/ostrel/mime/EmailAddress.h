#pragma once

// One mailbox of an outgoing message: an optional display name and the
// address exactly as given (no trimming, case change or syntax check; see
// isValid for the check the application applies where it accepts input).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::mime {

struct EmailAddress {
    // An absent name and an empty name are different values.
    std::optional<std::string> name;
    std::string address;

    EmailAddress() = default;
    EmailAddress(std::optional<std::string> name, std::string address)
        : name(std::move(name)), address(std::move(address)) {}

    // Reads "a@b.example", "Name <a@b.example>" or "\"Name\" <a@b.example>".
    // Nothing when the text is none of these.
    static std::optional<EmailAddress> parse(std::string_view text);

    // The form used in From, To and Cc fields: the bare address without a
    // name, else the name as a quoted string (plain ASCII) or as encoded
    // words (anything else, and any name holding "=?"), and the address in
    // angle brackets. Control characters are removed or become spaces so no
    // value can start a new field, and angle brackets are dropped from the
    // address; a bare address with white space or list separators is
    // bracketed.
    std::string headerValue() const;
    static std::string headerValue(const std::optional<std::string>& name, std::string_view address);

    // Whether the whole text is an acceptable address; see addressParts.
    static bool isValid(std::string_view text);

    // For display and logs only: never written into a header.
    std::string displayForm() const;

    std::size_t hashValue() const;
};

// The two halves of an address that passed the address rule; views into the
// text given.
struct AddressParts {
    std::string_view localPart;
    std::string_view domain;
};

// The one address rule of the system (compose, the stored model, SMTP
// submission): the whole text, untrimmed, must be an ASCII address of at
// most 254 bytes. The local part (at most 64 bytes) is an RFC 5322 dot-atom
// or a quoted string of printable characters and spaces; the domain has two
// labels or more, each of 1 to 63 letters, digits and inner hyphens, the
// last starting with a letter and two characters long at least. Control
// characters, line breaks (CR, LF, U+0085, U+2028) and anything non-ASCII
// fail, wherever they stand. Nothing when the text fails.
std::optional<AddressParts> addressParts(std::string_view text);

// Names and addresses compare exactly, but canonically equivalent Unicode
// forms are equal.
bool operator==(const EmailAddress& a, const EmailAddress& b);

} // namespace ostrel::mime

template <>
struct std::hash<ostrel::mime::EmailAddress> {
    std::size_t operator()(const ostrel::mime::EmailAddress& value) const { return value.hashValue(); }
};
