#include "varek/services/accounts/ThunderbirdAutoconfigParser.h"

#include "varek/foundation/UnicodeText.h"
#include "varek/foundation/VarekError.h"
#include "varek/store/TextFolding.h"

#include <charconv>
#include <pugixml.hpp>

namespace varek::services {

using foundation::VarekError;

namespace {

std::string_view localNameOf(std::string_view qualified) {
    const auto colon = qualified.rfind(':');
    return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

std::optional<std::int64_t> decimalInteger(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') {
            return std::nullopt;
        }
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

[[noreturn]] void refuse(const char* context) {
    throw VarekError(VarekError::Domain::configuration, VarekError::Code::invalidConfiguration, context);
}

// Walks the tree in document order without recursion: a hostile document
// may nest elements as deep as its size allows.
void deliverEvents(const pugi::xml_node& root, ThunderbirdAutoconfigParser& parser) {
    pugi::xml_node node = root.first_child();
    while (node) {
        switch (node.type()) {
        case pugi::node_element:
            parser.didStartElement(localNameOf(node.name()), [&node](std::string_view wanted) {
                for (const auto& attribute : node.attributes()) {
                    if (localNameOf(attribute.name()) == wanted) {
                        return std::optional<std::string>(attribute.value());
                    }
                }
                return std::optional<std::string>();
            });
            break;
        case pugi::node_pcdata:
            // The reader takes the document as UTF-8 and does not check it;
            // character data that is not UTF-8 makes the document unreadable.
            if (!ostrel::text::isValidUTF8(node.value())) {
                refuse("Mail autoconfiguration XML is malformed");
            }
            parser.foundCharacters(node.value());
            break;
        case pugi::node_cdata: parser.foundCDATA(node.value()); break;
        default: break;
        }
        if (node.type() == pugi::node_element && node.first_child()) {
            node = node.first_child();
            continue;
        }
        // Close every element that this step leaves.
        while (node && node != root) {
            if (node.type() == pugi::node_element) {
                parser.didEndElement(localNameOf(node.name()));
            }
            if (node.next_sibling()) {
                node = node.next_sibling();
                break;
            }
            node = node.parent();
        }
        if (node == root) {
            break;
        }
    }
}

} // namespace

void ThunderbirdAutoconfigParser::didStartElement(
    std::string_view localName, const std::function<std::optional<std::string>(std::string_view)>& attribute) {
    currentElement = foundation::lowercased(localName);
    textBuffer.clear();
    if (currentElement == "incomingserver" || currentElement == "outgoingserver") {
        ThunderbirdServerCandidate candidate;
        candidate.type = foundation::lowercased(attribute("type").value_or(""));
        currentServer = std::move(candidate);
    }
}

void ThunderbirdAutoconfigParser::foundCharacters(std::string_view text) { textBuffer += text; }

void ThunderbirdAutoconfigParser::foundCDATA(std::string_view bytes) {
    if (ostrel::text::isValidUTF8(bytes)) {
        textBuffer += bytes;
    }
}

void ThunderbirdAutoconfigParser::didEndElement(std::string_view localName) {
    const std::string name = foundation::lowercased(localName);
    std::string value = foundation::trimmingWhitespaceAndNewlines(textBuffer);
    if (currentServer) {
        if (name == "hostname") {
            currentServer->hostname = std::move(value);
        } else if (name == "port") {
            currentServer->port = decimalInteger(value);
        } else if (name == "sockettype") {
            currentServer->socketType = std::move(value);
        } else if (name == "username") {
            currentServer->username = std::move(value);
        } else if (name == "incomingserver" || name == "outgoingserver") {
            servers.push_back(std::move(*currentServer));
            currentServer.reset();
        }
    }
    currentElement.clear();
    textBuffer.clear();
}

bool containsDoctypeDeclaration(std::span<const std::uint8_t> data) {
    const std::string text = foundation::repairedUTF8({reinterpret_cast<const char*>(data.data()), data.size()});
    return store::foldText(text, store::foldCase | store::foldDiacritics).find("<!doctype") != std::string::npos;
}

std::vector<ThunderbirdServerCandidate> readAutoconfigCandidates(std::span<const std::uint8_t> data) {
    if (data.size() > maximumAutoconfigDocumentBytes || containsDoctypeDeclaration(data)) {
        refuse("Mail autoconfiguration XML is unsafe");
    }
    // Without a document type declaration there is nothing to declare an
    // entity in, and the reader resolves none but the predefined ones and
    // character references; it never loads anything from outside.
    pugi::xml_document document;
    const auto parsed =
        document.load_buffer(data.data(), data.size(), pugi::parse_default & ~pugi::parse_doctype, pugi::encoding_utf8);
    if (!parsed || !document.document_element()) {
        refuse("Mail autoconfiguration XML is malformed");
    }
    ThunderbirdAutoconfigParser parser;
    deliverEvents(document, parser);
    return std::move(parser.servers);
}

} // namespace varek::services
