#pragma once

#include "varek/viewmodels/ReadingListRow.h"

#include <optional>
#include <unordered_set>
#include <vector>

namespace varek::viewmodels {

// The next, previous and next-unread commands of the reading list, and the
// selection that follows when selected rows leave it. Pure functions of the
// rows on screen.

enum class ReadingNavigationDirection { next, previous, nextUnread };

// The representative message of the row the command reaches from the row
// holding `current`; next-unread searches down from there (or from the top
// without a current row) and does not wrap.
std::optional<store::Uuid> targetMessageID(ReadingNavigationDirection direction,
                                           const std::vector<ReadingListRow>& rows,
                                           const std::optional<store::Uuid>& current);

// The row a move selects: the first, in display order, that the target
// message represents. None at the ends (a move never wraps), on an empty
// list, and for next or previous without a current row.
std::optional<std::size_t> navigationRow(ReadingNavigationDirection direction, const std::vector<ReadingListRow>& rows,
                                         const std::optional<store::Uuid>& current);

struct ReadingNavigationAvailability {
    bool canSelectNext = false;
    bool canSelectPrevious = false;
    bool canSelectNextUnread = false;

    bool operator==(const ReadingNavigationAvailability&) const = default;

    static ReadingNavigationAvailability evaluate(const std::vector<ReadingListRow>& rows,
                                                  const std::optional<store::Uuid>& current);
};

struct ReadingRemovalDecision {
    bool shouldChangeSelection = false;
    // None with shouldChangeSelection: the selection becomes empty.
    std::optional<store::Uuid> replacementMessageID;

    bool operator==(const ReadingRemovalDecision&) const = default;

    static ReadingRemovalDecision unchanged() { return {}; }

    // When a selected row holds a removed message: the row below the removed
    // block, else the row above it, else an empty selection. Rows between
    // removed ones are never chosen.
    static ReadingRemovalDecision decide(const std::vector<ReadingListRow>& rows,
                                         const std::unordered_set<store::Uuid>& selected,
                                         const std::unordered_set<store::Uuid>& removed);
};

} // namespace varek::viewmodels
