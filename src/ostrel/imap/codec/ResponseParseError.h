#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace ostrel::imap {

// Raised by ResponseParser when server bytes break the grammar or a limit.
// Every kind is fatal to the connection: the parser cannot resynchronise, so
// the session fails its commands with it and closes the connection.
class ResponseParseError : public std::runtime_error {
public:
    enum class Kind {
        syntax,
        lineTooLong,
        literalTooLarge,
        bodyTooLarge,
        nestingTooDeep,
        tooManyAttributes,
        tooManySearchResults,
    };

    // `line` is the offending line (cut to a readable length), `offset` the
    // byte position within it; `size` and `limit` are set for limit kinds.
    ResponseParseError(Kind kind, std::string reason, std::string line, std::size_t offset, std::uint64_t size = 0,
                       std::uint64_t limit = 0);

    Kind kind() const { return kind_; }
    const std::string& reason() const { return reason_; }
    const std::string& line() const { return line_; }
    std::size_t offset() const { return offset_; }
    std::uint64_t size() const { return size_; }
    std::uint64_t limit() const { return limit_; }

private:
    Kind kind_;
    std::string reason_;
    std::string line_;
    std::size_t offset_;
    std::uint64_t size_;
    std::uint64_t limit_;
};

} // namespace ostrel::imap
