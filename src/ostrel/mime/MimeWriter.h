#pragma once

// Writes an outgoing Email as the complete text of an Internet message
// (RFC 5322 header section and MIME body, CRLF line breaks), ready for SMTP
// DATA or IMAP APPEND. Pure: any thread; every call draws fresh boundaries
// and a fresh Message-ID.

#include "ostrel/mime/Email.h"
#include "ostrel/mime/MailDate.h"
#include "ostrel/mime/MimePart.h"

#include <string>
#include <string_view>

namespace ostrel::mime {

// Structure by content: text/plain alone; multipart/alternative with an
// HTML body; multipart/related around it with inline parts; multipart/mixed
// at the top with regular attachments. Without an HTML body every
// attachment is regular. Bodies are 8bit only when `use8BitMIME` is true
// and both pass isSafeFor8BitTransfer, else quoted-printable; attachments
// are base64. Bcc recipients are never written. The header section ends at
// the first empty line; callers may insert fields there. Every field goes
// through appendHeaderField (MimeFields.h), and an 8bit body is sent with
// CRLF line ends only.
std::string constructContent(const Email& email, bool use8BitMIME);

// The header section of `email` (its bodies and attachments are ignored)
// followed by `body` as the message's one top-level part, written as it
// stands: the form of a signed or encrypted message.
std::string constructContent(const Email& email, const MimePart& body);

// From, To, Cc, Subject, Date, Message-ID and MIME-Version, each with CRLF.
std::string headerSection(const Email& email, MailTime date);

// "<UUID@domain>", the domain taken from the address after its last "@";
// the fall-back domain when that is not an ASCII dot-atom of at most 253
// characters.
std::string makeMessageID(std::string_view senderAddress);

// No NUL, no control byte but tab, LF and CR, no line over 998 bytes
// between CR or LF breaks.
bool isSafeFor8BitTransfer(std::string_view text);

} // namespace ostrel::mime
