#pragma once

// From inbound bytes to replies: lines cut at LF (CR stripped, at most
// 8192 bytes, valid UTF-8), then lines collected into one SMTPResponse per
// reply. Also the data-transfer form of a message (dot-stuffing).

#include "ostrel/smtp/SMTPError.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::smtp {

class SMTPLineBasedFrameDecoder {
public:
    static constexpr std::int64_t defaultMaxLength = 8192;
    explicit SMTPLineBasedFrameDecoder(std::int64_t maxLength = defaultMaxLength, bool stripDelimiter = true)
        : maxLength(maxLength), stripDelimiter(stripDelimiter) {}

    // The next line of `buffer` (consumed from its front), or nothing when
    // no LF has come yet. Throws invalidResponse for an over-long line (its
    // bytes and LF consumed), invalid UTF-8 (LF left), or unterminated input
    // that already exceeds the limit.
    std::optional<std::string> decode(std::string& buffer) const;

    std::int64_t maxLength;
    bool stripDelimiter;
};

class SMTPResponseHandler {
public:
    // More lines than this without a final one end the reply as invalid:
    // a server must not make the client collect text without bound.
    static constexpr std::size_t maxLinesPerReply = 1000;

    // The reply that `line` completes, if any. Throws invalidResponse when
    // the reply grows beyond maxLinesPerReply, when a line starts with three
    // digits outside 200-599, or when a final line (a space after three
    // characters, or just three) ends a reply in which no code was seen.
    // Lines without a code inside a reply only add text.
    std::optional<SMTPResponse> receive(std::string_view line);
    bool isCollecting() const { return !currentResponse.empty(); }
    // Back to idle, dropping the reply being collected.
    void clear();

    std::string currentResponse;
    std::int64_t currentCode = 0;

private:
    std::size_t lineCount_ = 0;
};

// CRLF and bare CR become LF; lines beginning with "." get another; lines
// are joined by CRLF, a final CRLF is ensured, then "." is appended (the
// caller sends the CRLF after it).
std::string makeDataTransferText(std::string_view text);

} // namespace ostrel::smtp
