#include "varek/viewmodels/ReadingNavigation.h"

#include <algorithm>

namespace varek::viewmodels {
namespace {

bool sharesAny(const std::unordered_set<store::Uuid>& ids, const std::unordered_set<store::Uuid>& others) {
    return std::any_of(ids.begin(), ids.end(), [&](const store::Uuid& id) { return others.contains(id); });
}

} // namespace

std::optional<store::Uuid> targetMessageID(ReadingNavigationDirection direction,
                                           const std::vector<ReadingListRow>& rows,
                                           const std::optional<store::Uuid>& current) {
    auto position = ReadingListRow::indexHolding(rows, current);
    switch (direction) {
    case ReadingNavigationDirection::next:
        if (position && *position + 1 < rows.size()) return rows[*position + 1].representativeMessageID;
        return std::nullopt;
    case ReadingNavigationDirection::previous:
        if (position && *position > 0) return rows[*position - 1].representativeMessageID;
        return std::nullopt;
    case ReadingNavigationDirection::nextUnread:
        for (std::size_t index = position ? *position + 1 : 0; index < rows.size(); ++index) {
            if (rows[index].isUnread) return rows[index].representativeMessageID;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::size_t> navigationRow(ReadingNavigationDirection direction, const std::vector<ReadingListRow>& rows,
                                         const std::optional<store::Uuid>& current) {
    const auto target = targetMessageID(direction, rows, current);
    if (!target) return std::nullopt;
    for (std::size_t index = 0; index < rows.size(); ++index) {
        if (rows[index].representativeMessageID == *target) return index;
    }
    return std::nullopt;
}

ReadingNavigationAvailability ReadingNavigationAvailability::evaluate(const std::vector<ReadingListRow>& rows,
                                                                      const std::optional<store::Uuid>& current) {
    return {targetMessageID(ReadingNavigationDirection::next, rows, current).has_value(),
            targetMessageID(ReadingNavigationDirection::previous, rows, current).has_value(),
            targetMessageID(ReadingNavigationDirection::nextUnread, rows, current).has_value()};
}

ReadingRemovalDecision ReadingRemovalDecision::decide(const std::vector<ReadingListRow>& rows,
                                                      const std::unordered_set<store::Uuid>& selected,
                                                      const std::unordered_set<store::Uuid>& removed) {
    if (rows.empty() || selected.empty() || removed.empty()) return unchanged();
    bool selectionHit = false;
    std::optional<std::size_t> minRemoved;
    std::optional<std::size_t> maxRemoved;
    for (std::size_t index = 0; index < rows.size(); ++index) {
        if (!sharesAny(rows[index].messageIDs, removed)) continue;
        if (!minRemoved) minRemoved = index;
        maxRemoved = index;
        if (sharesAny(rows[index].messageIDs, selected)) selectionHit = true;
    }
    if (!selectionHit) return unchanged();
    if (*maxRemoved + 1 < rows.size()) return {true, rows[*maxRemoved + 1].representativeMessageID};
    if (*minRemoved > 0) return {true, rows[*minRemoved - 1].representativeMessageID};
    return {true, std::nullopt};
}

} // namespace varek::viewmodels
