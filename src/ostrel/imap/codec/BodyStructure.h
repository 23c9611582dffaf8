#pragma once

#include "ostrel/imap/codec/Envelope.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace ostrel::imap {

struct BodyStructure;

using BodyParameters = std::vector<std::pair<std::string, std::string>>;

struct BodyDisposition {
    std::string type;
    BodyParameters parameters;
    bool operator==(const BodyDisposition&) const = default;
};

// Extension data shared by single parts and multiparts (RFC 3501 body-ext-*);
// absent fields were NIL or not sent.
struct BodyExtension {
    std::optional<BodyDisposition> disposition;
    std::vector<std::string> language;
    std::optional<std::string> location;
    bool operator==(const BodyExtension&) const = default;
};

// A non-multipart body. `type` and `subtype` are as the server spelled them.
// Text parts carry `lines`; message/rfc822 (and message/global) parts carry
// the encapsulated envelope, body and `lines`.
struct SinglePartBody {
    std::string type;
    std::string subtype;
    BodyParameters parameters;
    std::optional<std::string> id;
    std::optional<std::string> description;
    std::string encoding;
    std::int64_t octets = 0;
    std::optional<std::int64_t> lines;
    std::optional<Envelope> envelope;
    std::shared_ptr<const BodyStructure> message;
    std::optional<std::string> md5;
    BodyExtension extension;
};

struct MultipartBody {
    std::vector<BodyStructure> parts;
    std::string subtype;
    BodyParameters parameters;
    BodyExtension extension;
};

struct BodyStructure {
    std::variant<SinglePartBody, MultipartBody> node;

    bool isMultipart() const { return std::holds_alternative<MultipartBody>(node); }
};

} // namespace ostrel::imap
