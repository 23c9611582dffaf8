#include "ostrel/imap/types/Flag.h"

#include "ostrel/text/Unicode.h"

#include <algorithm>

namespace ostrel::imap {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; });
    return out;
}

constexpr const char* storedNames[] = {"seen", "answered", "flagged", "deleted", "draft"};
constexpr const char* protocolNames[] = {"\\Seen", "\\Answered", "\\Flagged", "\\Deleted", "\\Draft"};

bool acceptableKeyword(std::string_view text) {
    // An empty keyword would break the list it is written into.
    if (text.empty()) return false;
    for (unsigned char c : text) {
        if (c < 0x20 || c >= 0x80 || c == ' ' || c == '"' || c == '%' || c == '(' || c == ')' || c == '*' ||
            c == '\\' || c == '{') {
            return false;
        }
    }
    return true;
}

} // namespace

Flag Flag::fromServer(std::string_view text) {
    for (int i = 0; i < 5; ++i) {
        if (text::equalsIgnoringASCIICase(text, protocolNames[i])) return Flag(static_cast<Kind>(i));
    }
    return custom(std::string(text));
}

Flag Flag::fromStored(std::string_view text) {
    auto folded = lower(text);
    for (int i = 0; i < 5; ++i) {
        if (folded == storedNames[i]) return Flag(static_cast<Kind>(i));
    }
    return custom(std::string(text));
}

std::string Flag::description() const { return kind_ == Kind::custom ? text_ : storedNames[static_cast<int>(kind_)]; }

std::string Flag::debugDescription() const {
    switch (kind_) {
    case Kind::seen: return "\U0001F441\uFE0F";
    case Kind::answered: return "\u21A9\uFE0F ";
    case Kind::flagged: return "\U0001F6A9";
    case Kind::deleted: return "\U0001F5D1\uFE0F ";
    case Kind::draft: return "\U0001F4DD";
    case Kind::custom: return text_;
    }
    return text_;
}

std::string Flag::protocolText() const {
    if (kind_ != Kind::custom) return protocolNames[static_cast<int>(kind_)];
    return acceptableKeyword(text_) ? text_ : "CUSTOM";
}

bool Flag::operator==(const Flag& other) const {
    if (kind_ != other.kind_) return false;
    return kind_ != Kind::custom || lower(text_) == lower(other.text_);
}

std::string protocolFlagList(const std::vector<Flag>& flags) {
    std::string out = "(";
    for (std::size_t i = 0; i < flags.size(); ++i) {
        if (i) out += ' ';
        out += flags[i].protocolText();
    }
    return out + ")";
}

} // namespace ostrel::imap
