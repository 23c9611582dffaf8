#pragma once
// Rule conditions as store predicates, so a smart folder narrows the fetch of
// local results in the store itself. Values are bound, never spliced into
// SQL; text compares without regard to case and diacritics through the
// store's ICU folding.

#include "varek/model/rules/RuleCondition.h"
#include "varek/store/Predicate.h"

#include <optional>
#include <string_view>
#include <vector>

namespace varek::model {

// None when the condition cannot be expressed in the store (a negated text
// test, a recipient or body test); an invalid condition is always false.
std::optional<store::Predicate> smartFolderRulePredicate(const SmartFolderRule& rule, Timestamp now,
                                                         const icu::Calendar& calendar);

// None when the list cannot narrow a query. Under "and", inexpressible
// conditions are left out, so the predicate may select more than the
// in-memory evaluation; under "or" one of them leaves the list with none.
// An empty list is always false.
std::optional<store::Predicate> smartFolderPredicate(const std::vector<SmartFolderRule>& rules,
                                                     std::string_view ruleOperator, Timestamp now,
                                                     const icu::Calendar& calendar);

} // namespace varek::model
