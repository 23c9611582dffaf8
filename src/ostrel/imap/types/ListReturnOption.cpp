#include "ostrel/imap/types/ListReturnOption.h"

#include "ostrel/imap/codec/CommandEncoder.h"

namespace ostrel::imap {

std::string ListReturnOption::text() const {
    switch (kind) {
    case Kind::subscribed: return "SUBSCRIBED";
    case Kind::children: return "CHILDREN";
    case Kind::specialUse: return "SPECIAL-USE";
    case Kind::status: return "STATUS " + statusAttributeList(statusAttributes);
    case Kind::extension: break;
    }
    // Written into the command as syntax, so it must not carry any.
    if (!isAtom(extension)) throw CommandEncodingError("LIST return option is not an atom");
    return extension;
}

} // namespace ostrel::imap
