#include "ostrel/imap/codec/MailboxName.h"

#include <cstdint>
#include <vector>

namespace ostrel::imap {

namespace {

constexpr char base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == ',') return 63;
    return -1;
}

// Decodes one UTF-8 sequence at `i`; invalid input gives U+FFFD and skips a byte.
char32_t nextCodePoint(std::string_view text, std::size_t& i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 0;
    if (length == 0 || i + length > text.size()) {
        ++i;
        return 0xfffd;
    }
    char32_t value = length == 1 ? lead : lead & (0x7f >> length);
    for (int k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xc0) != 0x80) {
            ++i;
            return 0xfffd;
        }
        value = (value << 6) | (byte(i + k) & 0x3f);
    }
    static constexpr char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < minimum[length] || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) {
        ++i;
        return 0xfffd;
    }
    i += length;
    return value;
}

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xc0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xe0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
}

void flushEncoded(std::string& out, std::vector<std::uint16_t>& units) {
    if (units.empty()) {
        return;
    }
    out += '&';
    std::uint32_t bits = 0;
    int count = 0;
    for (auto unit : units) {
        bits = (bits << 16) | unit;
        count += 16;
        while (count >= 6) {
            count -= 6;
            out += base64Alphabet[(bits >> count) & 0x3f];
        }
        bits &= (1u << count) - 1;
    }
    if (count > 0) {
        out += base64Alphabet[(bits << (6 - count)) & 0x3f];
    }
    out += '-';
    units.clear();
}

} // namespace

std::string MailboxName::encodeModifiedUtf7(std::string_view utf8) {
    std::string out;
    std::vector<std::uint16_t> pending;
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t c = nextCodePoint(utf8, i);
        if (c >= 0x20 && c <= 0x7e) {
            flushEncoded(out, pending);
            out += c == '&' ? "&-" : std::string(1, static_cast<char>(c));
        } else if (c >= 0x10000) {
            c -= 0x10000;
            pending.push_back(static_cast<std::uint16_t>(0xd800 + (c >> 10)));
            pending.push_back(static_cast<std::uint16_t>(0xdc00 + (c & 0x3ff)));
        } else {
            pending.push_back(static_cast<std::uint16_t>(c));
        }
    }
    flushEncoded(out, pending);
    return out;
}

std::optional<std::string> MailboxName::decodeModifiedUtf7(std::string_view wire) {
    std::string out;
    for (std::size_t i = 0; i < wire.size();) {
        char c = wire[i];
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) {
            return std::nullopt;
        }
        if (c != '&') {
            out += c;
            ++i;
            continue;
        }
        auto end = wire.find('-', i + 1);
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        if (end == i + 1) {
            out += '&';
            i = end + 1;
            continue;
        }
        std::uint32_t bits = 0;
        int count = 0;
        char16_t highSurrogate = 0;
        for (std::size_t k = i + 1; k < end; ++k) {
            int value = base64Value(wire[k]);
            if (value < 0) {
                return std::nullopt;
            }
            bits = (bits << 6) | static_cast<std::uint32_t>(value);
            count += 6;
            if (count >= 16) {
                count -= 16;
                auto unit = static_cast<char16_t>((bits >> count) & 0xffff);
                bits &= (1u << count) - 1;
                if (highSurrogate != 0) {
                    if (unit < 0xdc00 || unit > 0xdfff) {
                        return std::nullopt;
                    }
                    appendUtf8(out, 0x10000 + ((highSurrogate - 0xd800) << 10) + (unit - 0xdc00));
                    highSurrogate = 0;
                } else if (unit >= 0xd800 && unit <= 0xdbff) {
                    highSurrogate = unit;
                } else if (unit >= 0xdc00 && unit <= 0xdfff) {
                    return std::nullopt;
                } else if (unit >= 0x20 && unit <= 0x7e) {
                    return std::nullopt; // must have been written directly
                } else {
                    appendUtf8(out, unit);
                }
            }
        }
        if (highSurrogate != 0 || count >= 6 || bits != 0) {
            return std::nullopt;
        }
        i = end + 1;
    }
    return out;
}

MailboxName MailboxName::fromText(std::string_view utf8) { return MailboxName(encodeModifiedUtf7(utf8)); }

std::string MailboxName::text() const {
    if (auto decoded = decodeModifiedUtf7(wire_)) {
        return *decoded;
    }
    return wire_;
}

bool MailboxName::isInbox() const {
    if (wire_.size() != 5) {
        return false;
    }
    for (std::size_t i = 0; i < 5; ++i) {
        if ((wire_[i] & ~0x20) != "INBOX"[i]) {
            return false;
        }
    }
    return true;
}

} // namespace ostrel::imap
