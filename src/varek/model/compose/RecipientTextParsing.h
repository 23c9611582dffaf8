#pragma once

#include "varek/model/compose/ComposeValueTypes.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace varek::model {

// Turns typed recipient text into recipients. Both functions are pure apart
// from the fresh id of a parsed recipient and what the handler does.

// One entry: `Name <address>`, `"Name, Jr." <address>`, `<address>` or a bare
// address. None for empty text, text with a line break or NUL inside, or an
// invalid address; an invalid address in angle brackets is not retried as a
// bare address.
std::optional<EmailRecipient> parseEmailRecipient(std::string_view text);

// Splits a field's text at commas and semicolons outside quotes and angle
// brackets and offers every completed, non-empty entry to `handler` (true:
// taken). Returns the entries not taken and the unfinished rest, joined with
// "; ", or none (and calls nothing) when the text holds no completed entry.
std::optional<std::string> takeCompletedRecipientEntries(std::string_view text,
                                                         const std::function<bool(const std::string&)>& handler);

} // namespace varek::model
