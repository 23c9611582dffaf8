#pragma once

// The library's SEARCH conditions and their conversion into the codec's
// search keys. A list of criteria is searched as one conjunction.

#include "ostrel/imap/types/SearchKey.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::imap {

// The MODSEQ search value of RFC 7162: an optional metadata entry and the
// mod-sequence.
struct ModSeqSearch {
    enum class EntryType { priv, shared, all };
    struct Entry {
        std::string name; // "/flags/\\draft"
        EntryType type = EntryType::all;
    };
    std::optional<Entry> entry;
    std::uint64_t modSeq = 0;
};

// A calendar day (Gregorian) as a SEARCH date: "5-Jan-2024".
struct CalendarDay {
    int year = 1970;
    int month = 1;
    int day = 1;
    bool operator==(const CalendarDay&) const = default;
    std::string imapDate() const;
};

// The day an instant falls on in a time zone (an Olson id; empty for the
// device's current zone).
CalendarDay calendarDay(std::chrono::system_clock::time_point instant, std::string_view zoneId = {});

class SearchCriteria {
public:
    using Date = std::chrono::system_clock::time_point;

    enum class Kind {
        and_,
        bcc,
        before,
        body,
        cc,
        from,
        header,
        keyword,
        larger,
        modSeq,
        not_,
        on,
        or_,
        sentBefore,
        sentOn,
        sentSince,
        since,
        smaller,
        subject,
        text,
        to,
        uid,
        unkeyword,
        all,
        answered,
        deleted,
        draft,
        flagged,
        new_,
        old,
        recent,
        seen,
        unanswered,
        undeleted,
        undraft,
        unflagged,
        unseen,
    };

    // and_ of the members; not_ and or_ of their operands.
    static SearchCriteria conjunction(std::vector<SearchCriteria> members);
    static SearchCriteria negation(SearchCriteria operand);
    static SearchCriteria disjunction(SearchCriteria first, SearchCriteria second);
    // bcc, body, cc, from, subject, text, to; keyword, unkeyword.
    static SearchCriteria text(Kind kind, std::string text);
    static SearchCriteria header(std::string fieldName, std::string value);
    // before, on, since, sentBefore, sentOn, sentSince.
    static SearchCriteria date(Kind kind, Date date);
    // larger, smaller (octets), uid.
    static SearchCriteria number(Kind kind, std::int64_t number);
    static SearchCriteria modSeq(ModSeqSearch value);
    // The fourteen keys without an argument (all ... unseen).
    static SearchCriteria flag(Kind kind);

    Kind kind() const { return kind_; }

    // The codec's key. Texts go unchanged (UTF-8, no trimming); a keyword
    // that is not a valid flag keyword searches the keyword CUSTOM. Throws
    // IMAPError (invalidArgument) for a UID outside 1...4294967295 and a
    // date outside the years 1900...2500, before anything is sent.
    SearchKey searchKey() const;

private:
    explicit SearchCriteria(Kind kind) : kind_(kind) {}

    Kind kind_;
    std::string first_;
    std::string second_;
    std::int64_t number_ = 0;
    Date date_{};
    ModSeqSearch modSeq_;
    std::vector<SearchCriteria> operands_;
};

} // namespace ostrel::imap
