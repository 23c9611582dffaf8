#include "varek/model/entities/MailboxPath.h"

#include "varek/foundation/UnicodeText.h"

namespace varek::model::MailboxHierarchy {

std::optional<std::vector<std::string>> pathComponents(std::string_view path, std::string_view delimiter) {
    if (path.empty()) return std::nullopt;
    // Each character takes at least one byte, so only long byte strings need
    // counting by grapheme.
    if (path.size() > maximumPathCharacters && foundation::graphemeCount(path) > maximumPathCharacters)
        return std::nullopt;
    if (delimiter.empty()) return std::vector<std::string>{std::string(path)};
    std::vector<std::string> components;
    std::size_t start = 0;
    while (true) {
        std::size_t found = path.find(delimiter, start);
        std::size_t end = found == std::string_view::npos ? path.size() : found;
        if (end == start) return std::nullopt;
        components.emplace_back(path.substr(start, end - start));
        if (components.size() > maximumPathComponents) return std::nullopt;
        if (found == std::string_view::npos) break;
        start = found + delimiter.size();
    }
    return components;
}

std::string leafDisplayName(std::string_view path, std::string_view delimiter, std::string_view fallback) {
    auto components = pathComponents(path, delimiter);
    if (components) {
        const std::string& leaf = components->back();
        if (fallback.empty() || fallback == path ||
            (!delimiter.empty() && fallback.find(delimiter) != std::string_view::npos))
            return leaf;
        return std::string(fallback);
    }
    return std::string(fallback.empty() ? path : fallback);
}

std::string displayPath(std::string_view path, std::string_view delimiter, const std::optional<std::string>& leafName) {
    bool hasLeafName = leafName && !leafName->empty();
    auto components = pathComponents(path, delimiter);
    if (!components) return hasLeafName ? *leafName : std::string(path);
    if (hasLeafName) components->back() = *leafName;
    std::string joined;
    for (std::size_t i = 0; i < components->size(); ++i) {
        if (i > 0) joined += " \u203A ";
        joined += (*components)[i];
    }
    return joined;
}

} // namespace varek::model::MailboxHierarchy
