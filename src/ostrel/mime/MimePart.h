#pragma once

// One body part of a message as a tree of values, for messages built part
// by part: signed and encrypted multiparts among them. The message writer
// (MimeWriter.h) builds its attachment parts and boundaries here, so both
// share one set of rules. Serialisation writes CRLF line ends and only the
// part's own fields; the message header section belongs to the caller.
// Every field goes through appendHeaderField (MimeFields.h). Pure: any
// thread; nothing here throws but std::bad_alloc.

#include "ostrel/mime/Attachment.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::mime {

struct MimePart {
    // The media type and its parameters; a multipart's boundary is added
    // when written.
    std::string contentType;
    std::optional<std::string> contentTransferEncoding;
    // Without angle brackets; the writer adds them.
    std::optional<std::string> contentID;
    std::optional<std::string> contentDisposition;
    // Further fields, written after the others in this order.
    std::vector<std::pair<std::string, std::string>> fields;
    // A leaf's body, already encoded: written exactly as it stands.
    std::string body;
    std::vector<MimePart> parts;
    // Set on a multipart only; a part with a boundary is a multipart.
    std::string boundary;

    bool isMultipart() const { return !boundary.empty(); }

    // A text/plain or text/html part in UTF-8 with CRLF line ends: 7bit when
    // it can be, 8bit only when allowed, quoted-printable otherwise (and
    // always where isSafeFor8BitTransfer says no).
    static MimePart text(std::string_view text, bool isHTML, bool allowsEightBit);
    // A base64 part: a regular attachment, or an inline one with its
    // Content-ID and the file name on its type as well.
    static MimePart attachment(const Attachment& attachment, bool asInline);
    // multipart/<subtype> with a fresh boundary.
    static MimePart multipart(std::string_view subtype, std::vector<MimePart> parts);
    // The serialized `content` (see `serialized`) is what the signature
    // covers; it is written unchanged between the delimiters, so those
    // bytes must be signed in their canonical CRLF form.
    static MimePart multipartSigned(MimePart content, MimePart signature, std::string_view protocol,
                                    std::string_view micalg);
    static MimePart multipartEncrypted(MimePart control, MimePart encrypted, std::string_view protocol);

    // The Content-Type value, with the boundary of a multipart.
    std::string contentTypeValue() const;
    // The part's fields, the empty line and its body.
    std::string serialized() const;
    void appendSerialized(std::string& out) const;
    // The body alone: a leaf's bytes, or a multipart's parts between
    // delimiters. The CRLF before each delimiter belongs to the delimiter,
    // never to the part before it.
    std::string serializedBody() const;
    void appendSerializedBody(std::string& out) const;
};

// "Kestrix-Boundary-" and a fresh random UUID.
std::string makeBoundary();

} // namespace ostrel::mime
