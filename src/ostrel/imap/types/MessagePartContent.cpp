// Decoding, naming and describing message parts.
#include "ostrel/imap/types/MessagePart.h"
#include "ostrel/mime/Base64.h"
#include "ostrel/mime/Charset.h"
#include "ostrel/mime/QuotedPrintable.h"
#include "ostrel/mime/TextUtilities.h"
#include "ostrel/text/Regex.h"
#include "ostrel/text/Unicode.h"

#include <algorithm>

namespace ostrel::imap {

namespace {

bool isBase64Alphabet(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Whole groups of four alphabet characters, padding only at the very end.
std::optional<std::string> strictBase64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    auto padding = text.size() - std::min(text.find_last_not_of('='), text.size() - 1) - 1;
    if (!text.empty() && text.back() != '=') padding = 0;
    if (padding > 2) return std::nullopt;
    if (!std::all_of(text.begin(), text.end() - static_cast<std::ptrdiff_t>(padding), isBase64Alphabet)) {
        return std::nullopt;
    }
    return mime::base64DecodedIgnoringUnknown(text);
}

std::optional<std::string> decodeBase64Leniently(std::string_view bytes) {
    if (auto decoded = strictBase64(bytes)) return decoded;
    if (auto decoded = mime::base64DecodedIgnoringUnknown(bytes)) return decoded;
    if (!text::isValidUTF8(bytes)) return std::nullopt;
    std::string cleaned;
    for (char c : bytes) {
        if (c != '\r' && c != '\n' && c != ' ') cleaned += c;
    }
    if (auto decoded = strictBase64(cleaned)) return decoded;
    cleaned.append((4 - cleaned.size() % 4) % 4, '=');
    return strictBase64(cleaned);
}

bool isQuotedPrintable(const std::optional<std::string>& encoding) {
    return encoding && text::toLowerASCII(*encoding) == "quoted-printable";
}

// Quoted-printable text as UTF-8, else as ISO Latin 1.
std::optional<std::string> textAfterTransferEncoding(std::string text, const std::optional<std::string>& encoding) {
    if (!isQuotedPrintable(encoding)) return text;
    return mime::decodeQuotedPrintableText(text);
}

std::string sectionLabel(const std::vector<std::uint32_t>& path) {
    std::string out;
    for (auto number : path)
        out += (out.empty() ? "" : ".") + std::to_string(number);
    return out;
}

void describeNode(const BodyStructure& node, const std::string& prefix, bool isLast,
                  const std::vector<std::uint32_t>& path, std::string& out) {
    if (!out.empty()) out += '\n';
    out += prefix + (isLast ? "\u2514\u2500\u2500 " : "\u251C\u2500\u2500 ");
    if (auto* multipart = std::get_if<MultipartBody>(&node.node)) {
        out += "multipart/" + multipart->subtype;
    } else {
        const auto& single = std::get<SinglePartBody>(node.node);
        out += single.type + "/" + single.subtype;
    }
    out += path.empty() ? " \u2190 part: (entire message, unnumbered)" : " \u2190 part " + sectionLabel(path);
    auto* multipart = std::get_if<MultipartBody>(&node.node);
    if (multipart == nullptr) return;
    auto childPrefix = prefix + (isLast ? "    " : "\u2502   ");
    for (std::size_t i = 0; i < multipart->parts.size(); ++i) {
        auto childPath = path;
        childPath.push_back(static_cast<std::uint32_t>(i + 1));
        describeNode(multipart->parts[i], childPrefix, i + 1 == multipart->parts.size(), childPath, out);
    }
}

} // namespace

std::optional<std::string> charsetParameter(std::string_view contentType) {
    static const auto pattern = text::Regex::compile("charset=[^\\s;\"']+");
    auto match = pattern->search(contentType);
    if (!match) return std::nullopt;
    auto value = text::replaceAll(match->group(contentType, 0), "charset=", "");
    value = std::string(text::trimWhitespaceAndNewlines(value));
    std::erase_if(value, [](char c) { return c == '"' || c == '\''; });
    return value;
}

std::string MessagePart::decodedData(std::string_view bytes) const {
    if (!encoding) return std::string(bytes);
    auto kind = text::toLowerASCII(*encoding);
    if (kind == "quoted-printable") {
        auto charset = mime::encodingForCharset(charsetParameter(contentType).value_or("utf-8"))
                           .value_or(mime::TextEncoding::utf8());
        auto text = charset.decode(bytes);
        if (!text) return std::string(bytes);
        if (auto decoded = mime::decodeQuotedPrintable(*text, charset)) return *decoded;
        return mime::decodeQuotedPrintableLenient(*text, charset);
    }
    if (kind == "base64") return decodeBase64Leniently(bytes).value_or(std::string(bytes));
    return std::string(bytes);
}

std::optional<std::string> MessagePart::decodedContent() const {
    if (!data) return std::nullopt;
    return decodedData(*data);
}

std::optional<std::string> MessagePart::textContent() const {
    if (!data) return std::nullopt;
    auto decoded = decodedData(*data);
    if (text::isValidUTF8(decoded)) return decoded;
    // Base64 text in a declared charset other than UTF-8 (quoted-printable
    // is already UTF-8 here): read it in that charset rather than falling
    // through to the encoded form below.
    if (auto declared = charsetParameter(contentType)) {
        if (auto charset = mime::encodingForCharset(*declared)) {
            if (auto text = charset->decode(decoded)) return text;
        }
    }
    if (!text::isValidUTF8(*data)) return std::nullopt;
    if (auto inner = strictBase64(*data); inner && text::isValidUTF8(*inner)) {
        return textAfterTransferEncoding(std::move(*inner), encoding);
    }
    return textAfterTransferEncoding(*data, encoding);
}

std::string MessagePart::suggestedFilename() const {
    if (filename && !filename->empty()) {
        auto name = mime::sanitizedFileName(*filename);
        // Control characters (a NUL ends a path early) never reach a file
        // system, and a name of dots alone would name a folder.
        std::erase_if(name, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
        if (name.find_first_not_of('.') != std::string::npos) return name;
    }
    auto base = "part_" + text::replaceAll(sectionText(), ".", "_");
    return base + "." + mime::fileExtensionForMIMEType(contentType).value_or("dat");
}

std::string MessagePart::description() const {
    std::string out = "Part #" + sectionText() + "\nContent-Type: " + contentType + "\n";
    out += disposition ? "Content-Disposition: " + *disposition + "\n" : "\n";
    out += filename ? "Filename: " + *filename + "\n" : "\n";
    out += contentId ? "Content-ID: " + *contentId + "\n" : "\n";
    out += data ? "Data size: " + std::to_string(data->size()) + " bytes" : "No data";
    return out;
}

std::string describeBodyStructure(const BodyStructure& structure) {
    std::string out;
    describeNode(structure, "", true, {}, out);
    return out;
}

} // namespace ostrel::imap
