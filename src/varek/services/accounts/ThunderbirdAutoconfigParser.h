#pragma once
// Reading of autoconfig documents ("config-v1.1" XML) into the server
// elements they name, before any of them is checked.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varek::services {

struct ThunderbirdServerCandidate {
    std::string type; // lower-cased "type" attribute; empty when missing
    std::optional<std::string> hostname;
    std::optional<std::int64_t> port;
    std::optional<std::string> socketType;
    std::optional<std::string> username;
};

// The event delegate of one document's reading; a new one per document.
class ThunderbirdAutoconfigParser {
public:
    std::vector<ThunderbirdServerCandidate> servers;
    std::optional<ThunderbirdServerCandidate> currentServer;
    std::string currentElement;
    std::string textBuffer;

    // `attribute` gives the value of an attribute by its local name.
    void didStartElement(std::string_view localName,
                         const std::function<std::optional<std::string>(std::string_view)>& attribute);
    void foundCharacters(std::string_view text);
    // Not valid UTF-8: ignored.
    void foundCDATA(std::string_view bytes);
    void didEndElement(std::string_view localName);
};

// The largest document read at all (512 KiB).
inline constexpr std::size_t maximumAutoconfigDocumentBytes = 524'288;

// The document's server elements in document order. Throws VarekError
// (configuration, invalidConfiguration) with the context "Mail
// autoconfiguration XML is unsafe" for an oversized document or one with a
// document type declaration, "... is malformed" when the XML cannot be read.
std::vector<ThunderbirdServerCandidate> readAutoconfigCandidates(std::span<const std::uint8_t> data);

// "<!doctype" anywhere, ignoring case and diacritics, in the bytes read as
// UTF-8 with invalid sequences repaired.
bool containsDoctypeDeclaration(std::span<const std::uint8_t> data);

} // namespace varek::services
