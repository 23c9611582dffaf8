#include "ostrel/imap/codec/ResponseParser.h"

#include "ostrel/imap/codec/ResponseGrammar.h"
#include "ostrel/imap/codec/ResponseReader.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

namespace ostrel::imap {

namespace {

constexpr std::size_t compactThreshold = 64 * 1024;

std::string upperCased(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; });
    return out;
}

// "{123}", "{123+}" or "~{123}" at the end of a line (CR excluded).
std::optional<std::uint64_t> literalAtLineEnd(std::string_view line) {
    if (line.empty() || line.back() != '}') {
        return std::nullopt;
    }
    auto open = line.rfind('{');
    if (open == std::string_view::npos || line.size() - open > 24) {
        return std::nullopt;
    }
    auto digits = line.substr(open + 1, line.size() - open - 2);
    if (!digits.empty() && digits.back() == '+') {
        digits.remove_suffix(1);
    }
    if (digits.empty() || digits.size() > 19) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : digits) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// Status responses end with free text, which may end in "{5}" without
// announcing a literal.
bool isStatusLine(std::string_view line) {
    if (line.starts_with("+")) {
        return true;
    }
    auto space = line.find(' ');
    if (space == std::string_view::npos) {
        return false;
    }
    auto rest = line.substr(space + 1);
    auto word = upperCased(rest.substr(0, rest.find(' ')));
    if (word == "OK" || word == "NO" || word == "BAD") {
        return true;
    }
    return line.substr(0, space) == "*" && (word == "BYE" || word == "PREAUTH");
}

// "* SEARCH" or "* ESEARCH" as the whole first word pair of a line.
bool isSearchLine(std::string_view line) {
    for (std::string_view keyword : {"* SEARCH", "* ESEARCH"}) {
        if (line.size() >= keyword.size() && upperCased(line.substr(0, keyword.size())) == keyword &&
            (line.size() == keyword.size() || line[keyword.size()] == ' ' || line[keyword.size()] == '\r')) {
            return true;
        }
    }
    return false;
}

// Faults of a FETCH response's content, not of its framing: the response's
// extent is still known, so it can be skipped.
bool isRecoverable(const ResponseParseError& error) {
    using Kind = ResponseParseError::Kind;
    return error.kind() == Kind::syntax || error.kind() == Kind::nestingTooDeep ||
           error.kind() == Kind::tooManyAttributes;
}

} // namespace

ResponseParser::ResponseParser(ParserLimits limits) : limits_(limits) {}

void ResponseParser::feed(std::string_view bytes) {
    if (error_) {
        return; // the stream is dead: hold nothing more of it
    }
    if (begin_ > 0 && (begin_ >= compactThreshold || begin_ * 2 >= buffer_.size())) {
        buffer_.erase(0, begin_);
        lineStart_ -= begin_;
        scan_ -= begin_;
        frameEnd_ -= begin_;
        if (skipTo_) {
            *skipTo_ -= begin_;
        }
        begin_ = 0;
    }
    buffer_.append(bytes);
}

std::optional<Response> ResponseParser::next() {
    if (error_) {
        throw *error_;
    }
    try {
        return step();
    } catch (const ResponseParseError& error) {
        state_ = State::failed;
        error_ = error;
        throw;
    }
}

void ResponseParser::failAt(std::size_t position, ResponseParseError::Kind kind, std::string reason, std::uint64_t size,
                            std::uint64_t limit) {
    ResponseReader reader(buffer_, std::min(position, buffer_.size()), limits_);
    reader.failLimit(kind, std::move(reason), size, limit);
}

void ResponseParser::resetFrame() {
    lineStart_ = scan_ = frameEnd_ = begin_;
    unitComplete_ = false;
    pendingLiteral_.reset();
    skipTo_.reset();
}

ResponseParser::FrameStep ResponseParser::advanceFrame() {
    if (skipTo_) {
        if (buffer_.size() < *skipTo_) {
            return FrameStep::needMore;
        }
        lineStart_ = scan_ = *skipTo_;
        skipTo_.reset();
    }
    const char* base = buffer_.data();
    // A SEARCH answer is one line of numbers, which may name every message
    // of a large mailbox.
    auto lineLimit = [&]() -> std::uint64_t {
        bool firstLine = lineStart_ == begin_ && state_ == State::response;
        return firstLine && isSearchLine(std::string_view(base + lineStart_, buffer_.size() - lineStart_))
                   ? limits_.searchLineLength()
                   : limits_.maximumLineLength;
    };
    auto* newline = static_cast<const char*>(std::memchr(base + scan_, '\n', buffer_.size() - scan_));
    if (newline == nullptr) {
        scan_ = buffer_.size();
        if (buffer_.size() - lineStart_ > limits_.maximumLineLength + 1) {
            auto limit = lineLimit();
            if (buffer_.size() - lineStart_ > limit + 1) {
                failAt(lineStart_ + limit, ResponseParseError::Kind::lineTooLong, "response line too long",
                       buffer_.size() - lineStart_, limit);
            }
        }
        return FrameStep::needMore;
    }
    auto end = static_cast<std::size_t>(newline - base);
    if (end == lineStart_ || base[end - 1] != '\r') {
        failAt(end, ResponseParseError::Kind::syntax, "line ends without carriage return");
    }
    std::string_view line(base + lineStart_, end - 1 - lineStart_);
    if (line.size() > limits_.maximumLineLength) {
        auto limit = lineLimit();
        if (line.size() > limit) {
            failAt(lineStart_ + limit, ResponseParseError::Kind::lineTooLong, "response line too long", line.size(),
                   limit);
        }
    }
    frameEnd_ = scan_ = end + 1;
    bool firstLine = lineStart_ == begin_ && state_ == State::response;
    auto literal = (firstLine && isStatusLine(line)) ? std::nullopt : literalAtLineEnd(line);
    if (!literal) {
        unitComplete_ = true;
        return FrameStep::complete;
    }
    auto largest = std::max(limits_.maximumLiteralSize, limits_.maximumBodySize);
    if (*literal > largest) {
        failAt(end - 1, ResponseParseError::Kind::literalTooLarge, "literal too large", *literal, largest);
    }
    pendingLiteral_ = literal;
    return FrameStep::literal;
}

void ResponseParser::skipPendingLiteral() {
    auto size = *pendingLiteral_;
    if (size > limits_.maximumLiteralSize) {
        failAt(frameEnd_ - 2, ResponseParseError::Kind::literalTooLarge, "literal too large", size,
               limits_.maximumLiteralSize);
    }
    pendingLiteral_.reset();
    skipTo_ = frameEnd_ + size;
}

std::optional<Response> ResponseParser::step() {
    while (true) {
        switch (state_) {
        case State::failed: throw *error_;
        case State::section: return sectionEvent();
        case State::discard: return discardEvent();
        case State::response: {
            if (begin_ == buffer_.size()) {
                return std::nullopt;
            }
            auto framedLineStart = lineStart_;
            auto result = advanceFrame();
            if (result == FrameStep::needMore) {
                return std::nullopt;
            }
            if (framedLineStart == begin_) {
                ResponseReader reader(std::string_view(buffer_).substr(0, frameEnd_), begin_, limits_);
                try {
                    if (auto start = grammar::fetchStart(reader)) {
                        fetchAttributeCount_ = 0;
                        fetchMalformation_.reset();
                        if (start->sequenceNumber == 0) noteMalformation("message number 0");
                        try {
                            reader.expectSpace();
                            reader.expect('(');
                            begin_ = reader.position();
                            state_ = State::fetch;
                        } catch (const ResponseParseError& error) {
                            beginDiscard(error);
                        }
                        return FetchEvent{*start};
                    }
                } catch (const ResponseReader::Incomplete&) {
                    reader.fail("response ends early");
                }
            }
            if (result == FrameStep::literal) {
                skipPendingLiteral();
                continue;
            }
            ResponseReader reader(std::string_view(buffer_).substr(0, frameEnd_), begin_, limits_);
            try {
                auto response = grammar::response(reader);
                if (reader.position() != frameEnd_) {
                    reader.fail("unexpected data after the response");
                }
                begin_ = frameEnd_;
                resetFrame();
                return response;
            } catch (const ResponseReader::Incomplete&) {
                reader.setPosition(frameEnd_ - 2);
                reader.fail("response ends early");
            }
        }
        case State::fetch: {
            if (!unitComplete_ && !pendingLiteral_) {
                if (advanceFrame() == FrameStep::needMore) {
                    return std::nullopt;
                }
            }
            try {
                bool incomplete = false;
                auto item = fetchItem(incomplete);
                if (!incomplete) {
                    if (item) return item;
                    continue; // an attribute that could not be read was skipped
                }
                if (unitComplete_ || !pendingLiteral_) {
                    failAt(frameEnd_ - 2, ResponseParseError::Kind::syntax, "FETCH response ends early");
                }
            } catch (const ResponseParseError& error) {
                beginDiscard(error);
                continue;
            }
            skipPendingLiteral();
            if (advanceFrame() == FrameStep::needMore) {
                return std::nullopt;
            }
            continue;
        }
        }
    }
}

std::optional<Response> ResponseParser::fetchItem(bool& incomplete) {
    ResponseReader reader(std::string_view(buffer_).substr(0, frameEnd_), begin_, limits_);
    auto count = fetchAttributeCount_;
    try {
        reader.skipSpaces();
        if (reader.tryConsume(')')) {
            reader.expectLineEnd();
            begin_ = reader.position();
            state_ = State::response;
            resetFrame();
            return FetchEvent{FetchEnd{std::exchange(fetchMalformation_, std::nullopt)}};
        }
        reader.countItem(count);
        auto nameStart = reader.position();
        while (isAtomChar(reader.peek()) && reader.peek() != '[') {
            reader.setPosition(reader.position() + 1);
        }
        if (reader.position() == nameStart) {
            reader.fail("expected a FETCH attribute");
        }
        auto name = upperCased(reader.data().substr(nameStart, reader.position() - nameStart));
        std::optional<FetchAttribute> attribute;
        if ((name == "BODY" || name == "BINARY") && reader.peekIs('[')) {
            SectionStart start;
            start.kind = name == "BODY" ? SectionStart::Kind::body : SectionStart::Kind::binary;
            start.section = grammar::section(reader);
            if (reader.tryConsume('<')) {
                start.origin = reader.number32();
                reader.expect('>');
            }
            reader.expectSpace();
            fetchAttributeCount_ = count;
            return startSection(reader, std::move(start));
        }
        if (name == "RFC822" || name == "RFC822.HEADER" || name == "RFC822.TEXT") {
            SectionStart start;
            start.kind = name == "RFC822"          ? SectionStart::Kind::rfc822
                         : name == "RFC822.HEADER" ? SectionStart::Kind::rfc822Header
                                                   : SectionStart::Kind::rfc822Text;
            reader.expectSpace();
            fetchAttributeCount_ = count;
            return startSection(reader, std::move(start));
        }
        if (name == "BINARY.SIZE") {
            BinarySizeAttribute size;
            size.section = grammar::section(reader);
            reader.expectSpace();
            size.size = reader.number();
            attribute = std::move(size);
        } else {
            reader.expectSpace();
            auto valueStart = reader.position();
            try {
                if (name == "UID") {
                    attribute = UidAttribute{reader.number32()};
                } else if (name == "FLAGS") {
                    attribute = FlagsAttribute{reader.flagList()};
                } else if (name == "INTERNALDATE") {
                    attribute = InternalDateAttribute{grammar::internalDate(reader)};
                } else if (name == "RFC822.SIZE") {
                    attribute = SizeAttribute{reader.number()};
                } else if (name == "MODSEQ") {
                    reader.expect('(');
                    attribute = ModSeqAttribute{reader.number()};
                    reader.expect(')');
                } else if (name == "ENVELOPE") {
                    attribute = EnvelopeAttribute{grammar::envelope(reader)};
                } else if (name == "BODYSTRUCTURE" || name == "BODY") {
                    BodyStructureAttribute structure;
                    structure.extended = name == "BODYSTRUCTURE";
                    structure.structure = grammar::body(reader);
                    attribute = std::move(structure);
                }
            } catch (const ResponseParseError& error) {
                if (!isRecoverable(error)) {
                    throw;
                }
                // A fresh reader: the failed parse may have left lists open.
                ResponseReader skipper(reader.data(), valueStart, limits_);
                skipper.skipValue();
                reader.setPosition(skipper.position());
                noteMalformation(name + ": " + error.reason());
                if (name == "BODYSTRUCTURE" || name == "BODY") {
                    // Reported as unreadable rather than left out, so that a
                    // structure fetch can tell "broken" from "not sent".
                    attribute = BodyStructureAttribute{std::nullopt, name == "BODYSTRUCTURE"};
                } else if (!reader.peekIs(' ') && !reader.peekIs(')')) {
                    reader.fail("expected a space or ')' after a FETCH attribute");
                } else {
                    begin_ = reader.position();
                    fetchAttributeCount_ = count;
                    return std::nullopt;
                }
            }
            if (!attribute) {
                reader.skipValue();
                attribute =
                    OtherAttribute{name, std::string(reader.data().substr(valueStart, reader.position() - valueStart))};
            }
        }
        if (!reader.peekIs(' ') && !reader.peekIs(')')) {
            reader.fail("expected a space or ')' after a FETCH attribute");
        }
        begin_ = reader.position();
        fetchAttributeCount_ = count;
        return FetchEvent{std::move(*attribute)};
    } catch (const ResponseReader::Incomplete&) {
        incomplete = true;
        return std::nullopt;
    }
}

void ResponseParser::noteMalformation(std::string reason) {
    if (fetchMalformation_) {
        fetchMalformation_->append("; ").append(reason);
    } else {
        fetchMalformation_ = std::move(reason);
    }
}

void ResponseParser::beginDiscard(const ResponseParseError& error) {
    if (!isRecoverable(error)) {
        throw error;
    }
    noteMalformation(error.reason());
    state_ = State::discard;
    discardRemaining_ = 0;
}

// Drops the rest of the response line by line, each literal a line announces
// as its bytes arrive (it is never held whole), and ends the response.
std::optional<Response> ResponseParser::discardEvent() {
    while (true) {
        if (discardRemaining_ > 0) {
            auto available = buffer_.size() - begin_;
            if (available == 0) {
                return std::nullopt;
            }
            auto count = static_cast<std::size_t>(std::min<std::uint64_t>(available, discardRemaining_));
            begin_ += count;
            discardRemaining_ -= count;
            if (discardRemaining_ > 0) {
                return std::nullopt;
            }
            resetFrame();
        }
        if (!unitComplete_ && !pendingLiteral_) {
            if (advanceFrame() == FrameStep::needMore) {
                return std::nullopt;
            }
        }
        begin_ = frameEnd_;
        if (pendingLiteral_) {
            discardRemaining_ = *pendingLiteral_;
            resetFrame();
            continue;
        }
        resetFrame();
        state_ = State::response;
        return FetchEvent{FetchEnd{std::exchange(fetchMalformation_, std::nullopt)}};
    }
}

Response ResponseParser::startSection(ResponseReader& reader, SectionStart start) {
    char c = reader.peek();
    if (c == '{' || c == '~') {
        start.size = reader.literalHeader(true);
        if (reader.position() != frameEnd_ || !pendingLiteral_) {
            reader.fail("misplaced literal");
        }
        if (start.size > limits_.maximumBodySize) {
            reader.setPosition(reader.position() - 2);
            reader.failLimit(ResponseParseError::Kind::bodyTooLarge, "FETCH body section too large", start.size,
                             limits_.maximumBodySize);
        }
        pendingLiteral_.reset();
        sectionInline_ = false;
        sectionRemaining_ = start.size;
    } else if (reader.tryNil()) {
        start.isNil = true;
        sectionInline_ = true;
        inlineSection_.clear();
    } else {
        inlineSection_ = reader.quoted();
        sectionInline_ = true;
        start.size = inlineSection_.size();
    }
    begin_ = reader.position();
    state_ = State::section;
    return FetchEvent{std::move(start)};
}

std::optional<Response> ResponseParser::sectionEvent() {
    if (sectionInline_) {
        if (!inlineSection_.empty()) {
            sectionRemaining_ = 0;
            sectionInline_ = false;
            return FetchEvent{SectionBytes{inlineSection_}};
        }
    } else if (sectionRemaining_ > 0) {
        auto available = buffer_.size() - begin_;
        if (available == 0) {
            return std::nullopt;
        }
        auto count = static_cast<std::size_t>(std::min<std::uint64_t>(available, sectionRemaining_));
        std::string_view bytes(buffer_.data() + begin_, count);
        begin_ += count;
        sectionRemaining_ -= count;
        return FetchEvent{SectionBytes{bytes}};
    }
    sectionInline_ = false;
    state_ = State::fetch;
    resetFrame();
    return FetchEvent{SectionEnd{}};
}

} // namespace ostrel::imap
