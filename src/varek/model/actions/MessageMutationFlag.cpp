#include "varek/model/actions/MessageMutationFlag.h"

#include "varek/foundation/UnicodeText.h"

#include <unicode/uchar.h>

namespace varek::model {
namespace {

constexpr std::string_view keywordPrefix = "keyword:";

bool isExcludedFromAtom(UChar32 scalar) {
    switch (scalar) {
    case '(':
    case ')':
    case '{':
    case '%':
    case '*':
    case '"':
    case '\\':
    case ']': return true;
    default: break;
    }
    if (foundation::isControlCharacter(scalar)) return true;
    if ((scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85) return true;
    int8_t category = u_charType(scalar);
    return category == U_SPACE_SEPARATOR || category == U_LINE_SEPARATOR || category == U_PARAGRAPH_SEPARATOR;
}

} // namespace

std::optional<MessageMutationFlag> MessageMutationFlag::fromRawValue(std::string_view raw) {
    if (raw == "seen") return seen();
    if (raw == "flagged") return flagged();
    if (raw.substr(0, keywordPrefix.size()) == keywordPrefix) {
        std::string_view keyword = raw.substr(keywordPrefix.size());
        if (isValidKeyword(keyword)) return MessageMutationFlag::keyword(std::string(keyword));
    }
    return std::nullopt;
}

bool MessageMutationFlag::isValidKeyword(std::string_view keyword) {
    if (keyword.empty() || keyword.size() > 255) return false;
    std::size_t offset = 0;
    while (offset < keyword.size()) {
        if (isExcludedFromAtom(foundation::nextScalar(keyword, offset))) return false;
    }
    return true;
}

std::string MessageMutationFlag::rawValue() const {
    switch (kind_) {
    case Kind::seen: return "seen";
    case Kind::flagged: return "flagged";
    case Kind::keyword: return std::string(keywordPrefix) + keyword_;
    }
    return "seen";
}

std::size_t MessageMutationFlag::hashValue() const {
    std::size_t h = std::size_t(kind_);
    return h * 1000003u ^ std::hash<std::string>{}(keyword_);
}

} // namespace varek::model
