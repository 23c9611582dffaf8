#pragma once
// The part of a smart folder's rules that the server can evaluate: a tree
// of header, body, date and flag tests joined by not, and and or.
#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace varek::model {

struct SmartFolderServerPredicate {
    enum class Kind {
        from,
        to,
        cc,
        subject,
        body,
        sentBefore,
        sentSince,
        not_,
        and_,
        or_,
        all,
        seen,
        unseen,
        flagged,
        unflagged
    };

    Kind kind = Kind::all;
    // from, to, cc, subject, body.
    std::string text;
    // sentBefore, sentSince.
    std::chrono::system_clock::time_point date;
    // not_ (one), and_ and or_ (any number).
    std::vector<SmartFolderServerPredicate> operands;

    static SmartFolderServerPredicate matching(Kind kind, std::string text) { return {kind, std::move(text), {}, {}}; }
    static SmartFolderServerPredicate dated(Kind kind, std::chrono::system_clock::time_point date) {
        return {kind, {}, date, {}};
    }
    static SmartFolderServerPredicate negation(SmartFolderServerPredicate operand) {
        std::vector<SmartFolderServerPredicate> operands;
        operands.push_back(std::move(operand));
        return {Kind::not_, {}, {}, std::move(operands)};
    }
    static SmartFolderServerPredicate joined(Kind kind, std::vector<SmartFolderServerPredicate> operands) {
        return {kind, {}, {}, std::move(operands)};
    }
    static SmartFolderServerPredicate flag(Kind kind) { return {kind, {}, {}, {}}; }

    bool operator==(const SmartFolderServerPredicate&) const = default;
};

} // namespace varek::model
