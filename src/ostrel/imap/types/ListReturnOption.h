#pragma once

#include "ostrel/imap/types/StatusAttribute.h"

#include <string>
#include <vector>

namespace ostrel::imap {

// One RETURN option of an extended LIST (RFC 5258; SPECIAL-USE of RFC 6154,
// STATUS of RFC 5819). `extension` names an option this library does not
// model and must be an atom.
struct ListReturnOption {
    enum class Kind { subscribed, children, specialUse, status, extension };
    Kind kind = Kind::subscribed;
    std::vector<StatusAttribute> statusAttributes; // for `status`
    std::string extension;

    ListReturnOption(Kind kind) : kind(kind) {} // NOLINT: the plain options read as values
    static ListReturnOption status(std::vector<StatusAttribute> attributes) {
        ListReturnOption option(Kind::status);
        option.statusAttributes = std::move(attributes);
        return option;
    }
    static ListReturnOption named(std::string atom) {
        ListReturnOption option(Kind::extension);
        option.extension = std::move(atom);
        return option;
    }

    // "SPECIAL-USE", "STATUS (MESSAGES UNSEEN)".
    std::string text() const;
};

} // namespace ostrel::imap
