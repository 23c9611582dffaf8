#include "ostrel/imap/codec/ResponseParseError.h"

namespace ostrel::imap {

namespace {

std::string describe(const std::string& reason, const std::string& line, std::size_t offset) {
    std::string text = reason + " at offset " + std::to_string(offset) + " of line \"";
    for (unsigned char c : line) {
        if (c >= 0x20 && c < 0x7f) {
            text += static_cast<char>(c);
        } else {
            static constexpr char hex[] = "0123456789ABCDEF";
            text += "\\x";
            text += hex[c >> 4];
            text += hex[c & 0xf];
        }
    }
    return text + "\"";
}

} // namespace

ResponseParseError::ResponseParseError(Kind kind, std::string reason, std::string line, std::size_t offset,
                                       std::uint64_t size, std::uint64_t limit)
    : std::runtime_error(describe(reason, line, offset)), kind_(kind), reason_(std::move(reason)),
      line_(std::move(line)), offset_(offset), size_(size), limit_(limit) {}

} // namespace ostrel::imap
