#pragma once
// Turns a smart folder's conditions into a server search that narrows the
// candidates. The server predicate only narrows: every candidate is still
// evaluated against the full conditions, so a condition the server cannot
// express only widens what it hands over. Pure functions over values.

#include "varek/model/rules/RuleCondition.h"

#include <unicode/calendar.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace varek::services {

using model::Timestamp;

struct SmartFolderQueryDefinition {
    std::vector<model::SmartFolderRule> rules;
    std::string ruleOperator; // exactly "or": any condition; otherwise all

    bool operator==(const SmartFolderQueryDefinition&) const = default;
    // Every condition against now and the user's calendar, read afresh each.
    model::RuleMatchResult evaluate(const model::RuleMessageFields& message) const;
};

// Immutable; copies share their subtrees.
class SmartFolderServerPredicate {
public:
    enum class Kind {
        from,
        to,
        cc,
        subject,
        body,
        sentBefore,
        sentSince,
        negation,
        conjunction,
        disjunction,
        all,
        seen,
        unseen,
        flagged,
        unflagged
    };

    static SmartFolderServerPredicate text(Kind kind, std::string value);
    static SmartFolderServerPredicate date(Kind kind, Timestamp value);
    static SmartFolderServerPredicate negation(SmartFolderServerPredicate child);
    static SmartFolderServerPredicate conjunction(std::vector<SmartFolderServerPredicate> children);
    static SmartFolderServerPredicate disjunction(std::vector<SmartFolderServerPredicate> children);
    static SmartFolderServerPredicate of(Kind kind) { return SmartFolderServerPredicate(kind); }

    Kind kind() const { return kind_; }
    const std::string& textValue() const { return text_; }
    Timestamp dateValue() const { return date_; }
    const std::vector<SmartFolderServerPredicate>& children() const;

    bool operator==(const SmartFolderServerPredicate& other) const;

private:
    explicit SmartFolderServerPredicate(Kind kind) : kind_(kind) {}

    Kind kind_;
    std::string text_;
    Timestamp date_{};
    std::shared_ptr<const std::vector<SmartFolderServerPredicate>> children_;
};

struct SmartFolderQueryPlan {
    SmartFolderQueryDefinition definition;
    SmartFolderServerPredicate serverPredicate = SmartFolderServerPredicate::of(SmartFolderServerPredicate::Kind::all);
    std::int64_t pageSize = 1;
    std::int64_t translatedRuleCount = 0;
    std::int64_t unsupportedRuleCount = 0;

    bool operator==(const SmartFolderQueryPlan&) const = default;
};

class SmartFolderQueryPlanner {
public:
    static constexpr std::int64_t maximumPageSize = 500;

    static SmartFolderQueryPlan plan(const SmartFolderQueryDefinition& definition, std::int64_t pageSize,
                                     Timestamp referenceDate, const icu::Calendar& calendar);
    static std::optional<SmartFolderServerPredicate>
    serverPredicate(const model::SmartFolderRule& rule, Timestamp referenceDate, const icu::Calendar& calendar);
    static std::optional<SmartFolderServerPredicate>
    datePredicate(const model::SmartFolderRule& rule, Timestamp referenceDate, const icu::Calendar& calendar);
    static std::optional<SmartFolderServerPredicate> flagPredicate(const model::SmartFolderRule& rule,
                                                                   SmartFolderServerPredicate positive,
                                                                   SmartFolderServerPredicate negative);
};

} // namespace varek::services
