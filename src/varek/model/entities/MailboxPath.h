#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varek::model {

// Pure rules that turn an IMAP mailbox path into display text. They are the
// path half of `MailboxHierarchy`; the tree half lives in MailboxHierarchy.h.
namespace MailboxHierarchy {

inline constexpr std::size_t maximumPathCharacters = 16384;
inline constexpr std::size_t maximumPathComponents = 100;

// The path split at every occurrence of the delimiter text. None for an empty
// or overlong path, more than 100 components, or an empty component (a
// leading, trailing or doubled delimiter). An empty delimiter gives the
// whole path as the only component.
std::optional<std::vector<std::string>> pathComponents(std::string_view path, std::string_view delimiter);

// The title of a mailbox row: the path's last component unless the stored
// name is a title of its own (not the whole path, holding no delimiter).
std::string leafDisplayName(std::string_view path, std::string_view delimiter, std::string_view fallback);

// The path with its ancestors, joined by " › ", the leaf replaced by
// `leafName` when one is given and not empty.
std::string displayPath(std::string_view path, std::string_view delimiter, const std::optional<std::string>& leafName);

} // namespace MailboxHierarchy
} // namespace varek::model
