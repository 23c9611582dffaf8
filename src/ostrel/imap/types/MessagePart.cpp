#include "ostrel/imap/types/MessagePart.h"

#include "ostrel/imap/types/ExtendedParameter.h"
#include "ostrel/mime/HeaderDecoding.h"
#include "ostrel/text/Unicode.h"

namespace ostrel::imap {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) { return text::equalsIgnoringASCIICase(a, b); }

const std::string* firstParameter(const BodyParameters& parameters, std::initializer_list<std::string_view> names,
                                  bool nonEmpty) {
    for (const auto& [name, value] : parameters) {
        for (auto wanted : names) {
            if (equalsIgnoringCase(name, wanted) && (!nonEmpty || !value.empty())) return &value;
        }
    }
    return nullptr;
}

// The first parameter of the wanted names (in list order, each name with
// its RFC 2231 forms) that has a non-empty value.
std::optional<ParameterValue> fileName(const BodyParameters& parameters,
                                       std::initializer_list<std::string_view> names) {
    for (const auto& [key, value] : parameters) {
        auto family = parameterFamily(key);
        for (auto wanted : names) {
            if (!equalsIgnoringCase(family, wanted)) continue;
            auto read = extendedParameter(parameters, wanted);
            if (read && !read->text.empty()) return read;
        }
    }
    return std::nullopt;
}

std::optional<std::string> nonEmpty(const std::optional<std::string>& text) {
    return text && !text->empty() ? text : std::nullopt;
}

MessagePart leaf(const SinglePartBody& node, const std::vector<std::uint32_t>& section) {
    MessagePart part;
    part.section = Section(std::vector<std::int64_t>(section.begin(), section.end()));
    auto* charset = firstParameter(node.parameters, {"charset"}, false);
    auto& contentType = part.contentType;
    contentType.reserve(node.type.size() + node.subtype.size() + 1 + (charset ? charset->size() + 10 : 0));
    contentType.append(node.type).append("/").append(node.subtype);
    if (charset) contentType.append("; charset=").append(*charset);
    std::optional<ParameterValue> filename;
    if (node.extension.disposition) {
        filename = fileName(node.extension.disposition->parameters, {"filename"});
        part.disposition = node.extension.disposition->type;
    }
    if (!filename) filename = fileName(node.parameters, {"filename", "name"});
    if (filename && filename->extended) {
        part.filename = std::move(filename->text);
    } else if (filename) {
        auto decoded = mime::decodeEncodedWords(filename->text);
        part.filename = decoded.empty() ? filename->text : decoded;
    }
    part.contentId = nonEmpty(node.id);
    if (!node.encoding.empty()) part.encoding = node.encoding;
    part.encodedSize = node.octets < 0 ? 0 : node.octets;
    return part;
}

// `section` is the path of `node`; children extend it in place and restore it.
void flatten(const BodyStructure& node, std::vector<std::uint32_t>& section, int depth, int maximumDepth,
             int maximumPartCount, std::vector<MessagePart>& parts) {
    if (depth > maximumDepth) {
        throw MessagePartStructureError(MessagePartStructureError::Kind::maximumDepthExceeded, maximumDepth);
    }
    if (auto* multipart = std::get_if<MultipartBody>(&node.node)) {
        std::uint32_t number = 0;
        for (const auto& child : multipart->parts) {
            section.push_back(++number);
            flatten(child, section, depth + 1, maximumDepth, maximumPartCount, parts);
            section.pop_back();
        }
        return;
    }
    if (static_cast<int>(parts.size()) >= maximumPartCount) {
        throw MessagePartStructureError(MessagePartStructureError::Kind::maximumPartCountExceeded, maximumPartCount);
    }
    parts.push_back(leaf(std::get<SinglePartBody>(node.node), section));
}

} // namespace

MessagePartStructureError::MessagePartStructureError(Kind kind, int limit)
    : std::runtime_error(kind == Kind::maximumDepthExceeded
                             ? "MIME structure nests deeper than " + std::to_string(limit) + " levels"
                             : "MIME structure has more than " + std::to_string(limit) + " parts"),
      kind_(kind), limit_(limit) {}

std::vector<MessagePart> MessagePart::flattenedParts(const BodyStructure& structure, std::vector<std::uint32_t> section,
                                                     int maximumDepth, int maximumPartCount) {
    std::vector<MessagePart> parts;
    flatten(structure, section, 0, maximumDepth, maximumPartCount, parts);
    return parts;
}

std::vector<MessagePart> MessagePart::flattenedPartsOrEmpty(const BodyStructure& structure) {
    try {
        return flattenedParts(structure);
    } catch (const MessagePartStructureError&) {
        return {};
    }
}

} // namespace ostrel::imap
