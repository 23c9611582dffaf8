#pragma once
// What a window shows when the store failed to load: the fixed texts, the
// error's own description (shown and copied exactly as it comes) and the
// text the copy button puts on the clipboard.

#include <optional>
#include <string>

namespace varek::viewmodels {

struct DatabaseErrorModel {
    std::optional<std::string> errorDescription;

    static std::string title();
    static std::string message();
    // Without an error, a fixed sentence; with one, exactly its description.
    std::string copiedText() const;
    std::string technicalDetailsAccessibleName() const;
};

} // namespace varek::viewmodels
