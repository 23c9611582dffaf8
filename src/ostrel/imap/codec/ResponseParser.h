#pragma once

#include "ostrel/imap/codec/ParserLimits.h"
#include "ostrel/imap/codec/Response.h"
#include "ostrel/imap/codec/ResponseParseError.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::imap {

// The IMAP response decoder: a pure object fed the bytes a server sent, in
// pieces of any size, never a socket. next() answers one decoded item,
// nullopt when it needs more bytes, or throws ResponseParseError. A thrown
// error is terminal: the parser keeps throwing it, drops whatever is fed
// after it, and the session must fail its commands and close the connection.
//
// A FETCH response that breaks the grammar costs only that response, since
// its extent is known from the framing alone (lines and the literals they
// announce): an attribute whose value does not parse is skipped, and a
// response whose shape is broken is skipped to its end; either way its
// FetchEnd names what went wrong. Faults of the framing itself (a line or
// literal over its limit, a bare LF) stay terminal.
//
// FETCH responses come as events (FetchStart, attributes, sections, FetchEnd)
// so that a large BODY[] is handed on in chunks as it arrives and never held
// whole. Every other response is decoded when its last line is in.
//
// Views in SectionBytes stay valid until the next feed() or next().
// Not thread-safe; one parser per connection.
class ResponseParser {
public:
    explicit ResponseParser(ParserLimits limits = {});

    void feed(std::string_view bytes);
    std::optional<Response> next();

    const ParserLimits& limits() const { return limits_; }
    // The error that ended the stream, once next() has thrown it.
    const std::optional<ResponseParseError>& failure() const { return error_; }
    // Bytes held but not yet decoded.
    std::size_t bufferedSize() const { return buffer_.size() - begin_; }

private:
    enum class State { response, fetch, section, discard, failed };
    enum class FrameStep { needMore, complete, literal };

    std::optional<Response> step();
    FrameStep advanceFrame();
    void skipPendingLiteral();
    void resetFrame();
    std::optional<Response> fetchItem(bool& incomplete);
    Response startSection(class ResponseReader& reader, SectionStart start);
    std::optional<Response> sectionEvent();
    // Skips the rest of a broken FETCH response after `error`, or rethrows
    // it when the framing cannot be trusted.
    void beginDiscard(const ResponseParseError& error);
    std::optional<Response> discardEvent();
    void noteMalformation(std::string reason);
    [[noreturn]] void failAt(std::size_t position, ResponseParseError::Kind kind, std::string reason,
                             std::uint64_t size = 0, std::uint64_t limit = 0);

    ParserLimits limits_;
    std::string buffer_;
    std::size_t begin_ = 0;

    // Framing of the response being read: complete lines with the data of
    // the literals they announce.
    std::size_t lineStart_ = 0;
    std::size_t scan_ = 0;
    std::size_t frameEnd_ = 0;
    bool unitComplete_ = false;
    std::optional<std::uint64_t> pendingLiteral_;
    std::optional<std::size_t> skipTo_;

    State state_ = State::response;
    std::size_t fetchAttributeCount_ = 0;
    std::uint64_t sectionRemaining_ = 0;
    bool sectionInline_ = false;
    std::string inlineSection_;
    // What was wrong with the FETCH response being read, for its FetchEnd.
    std::optional<std::string> fetchMalformation_;
    // Literal bytes of a broken FETCH response still to drop.
    std::uint64_t discardRemaining_ = 0;
    std::optional<ResponseParseError> error_;
};

} // namespace ostrel::imap
