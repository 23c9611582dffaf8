#pragma once

#include "ostrel/imap/codec/MailboxName.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::imap {

// Raised when a command cannot be written safely (a NUL byte in a string, a
// keyword with characters outside an atom).
class CommandEncodingError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// One argument of a command. The encoder picks the form of astrings and
// strings (atom, quoted, literal) so that no CR, LF or NUL ever lands in a
// quoted string and nothing a caller passes can end the command line early.
struct CommandArgument {
    enum class Kind {
        raw,     // protocol syntax built by this library (keywords, sets, lists)
        astring, // atom when possible, else quoted, else literal
        string,  // quoted or literal, never an atom (so "NIL" stays a string)
        literal, // always a literal (APPEND message data)
    };
    Kind kind = Kind::raw;
    std::string value;
    // Written straight after the previous argument, without the space (the
    // ")" that closes a parenthesised list after a string).
    bool joined = false;
};

// A command with its tag, before encoding; arguments are separated by one
// space. `text()` renders it for protocol logs with every literal written
// inline after its "{n}" marker.
struct TaggedCommand {
    std::string tag;
    std::vector<CommandArgument> arguments;

    TaggedCommand& raw(std::string_view syntax);
    TaggedCommand& astring(std::string_view value);
    TaggedCommand& string(std::string_view value);
    TaggedCommand& literal(std::string_view value);
    // Protocol syntax joined to the previous argument without a space.
    TaggedCommand& joinedRaw(std::string_view syntax);
    TaggedCommand& mailbox(const MailboxName& name) { return astring(name.wire()); }
    std::string text() const;
};

// The bytes of one command. The client writes segments[0], and before each
// further segment waits for the server's continuation request ("+"), as a
// synchronising literal requires.
struct EncodedCommand {
    std::vector<std::string> segments;
};

struct EncoderOptions {
    enum class LiteralMode {
        synchronizing,
        nonSynchronizing,      // LITERAL+ (RFC 7888)
        nonSynchronizingSmall, // LITERAL- (RFC 7888): up to 4096 bytes
    };
    LiteralMode literalMode = LiteralMode::synchronizing;
    // UTF8=ACCEPT (RFC 6855) is enabled: 8-bit text may be quoted.
    bool utf8Accepted = false;
    // Longer strings go as literals even when they could be quoted.
    std::size_t maximumQuotedLength = 1024;
};

class CommandEncoder {
public:
    explicit CommandEncoder(EncoderOptions options = {}) : options_(options) {}

    EncodedCommand encode(const TaggedCommand& command) const;

    // "A1 AUTHENTICATE PLAIN dGVzdA==" (SASL-IR, RFC 4959) or without the
    // initial response; an empty initial response is sent as "=".
    static TaggedCommand authenticate(std::string tag, std::string_view mechanism,
                                      const std::optional<std::string>& initialResponse);
    // The answer to an AUTHENTICATE challenge: base64 and CRLF.
    static std::string continuationAnswer(std::string_view bytes);
    // "*" CRLF: abandons an AUTHENTICATE exchange.
    static std::string cancelAuthentication() { return "*\r\n"; }
    static TaggedCommand idle(std::string tag);
    static std::string done() { return "DONE\r\n"; }

    const EncoderOptions& options() const { return options_; }

private:
    EncoderOptions options_;
};

// Whether `text` can be sent as an atom (a flag keyword, a capability).
bool isAtom(std::string_view text);
// Whether `text` is acceptable as a flag keyword (RFC 3501 flag-keyword).
bool isValidFlagKeyword(std::string_view text);

} // namespace ostrel::imap
