#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>

namespace varek::foundation {

// The one text lookup of the application. Every user-visible text has a
// dotted key and an English default; a table that lacks the key shows the
// default, so a missing translation never shows a key to the user.
class Localization {
public:
    using Table = std::unordered_map<std::string, std::string>;

    // Replaces the active table (the user's language). Thread-safe.
    static void installTable(Table table);

    static std::string text(std::string_view key, std::string_view englishDefault);

    // Looks up a format and fills its placeholders with `arguments`.
    static std::string format(std::string_view key, std::string_view englishDefault,
                              std::initializer_list<std::string_view> arguments);
};

// Fills a format's placeholders with text arguments. Placeholders follow the
// strings tables' printf dialect: "%@", "%s", "%d", "%ld", "%lld", "%u", "%lu"
// take the next argument; "%2$@" names one by position; "%%" is a percent
// sign. A placeholder without an argument is left out rather than read past
// the end; a stray '%' stays as written.
std::string formatPlaceholders(std::string_view format, std::initializer_list<std::string_view> arguments);

} // namespace varek::foundation
