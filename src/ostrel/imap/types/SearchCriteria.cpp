#include "ostrel/imap/types/SearchCriteria.h"

#include "ostrel/imap/types/IMAPError.h"

#include <unicode/ucal.h>

#include <array>
#include <memory>

namespace ostrel::imap {

namespace {

using Kind = SearchCriteria::Kind;

struct KeyName {
    Kind kind;
    const char* keyword;
};

constexpr std::array<KeyName, 31> keyNames{{
    {Kind::bcc, "BCC"},
    {Kind::before, "BEFORE"},
    {Kind::body, "BODY"},
    {Kind::cc, "CC"},
    {Kind::from, "FROM"},
    {Kind::keyword, "KEYWORD"},
    {Kind::larger, "LARGER"},
    {Kind::on, "ON"},
    {Kind::sentBefore, "SENTBEFORE"},
    {Kind::sentOn, "SENTON"},
    {Kind::sentSince, "SENTSINCE"},
    {Kind::since, "SINCE"},
    {Kind::smaller, "SMALLER"},
    {Kind::subject, "SUBJECT"},
    {Kind::text, "TEXT"},
    {Kind::to, "TO"},
    {Kind::unkeyword, "UNKEYWORD"},
    {Kind::all, "ALL"},
    {Kind::answered, "ANSWERED"},
    {Kind::deleted, "DELETED"},
    {Kind::draft, "DRAFT"},
    {Kind::flagged, "FLAGGED"},
    {Kind::new_, "NEW"},
    {Kind::old, "OLD"},
    {Kind::recent, "RECENT"},
    {Kind::seen, "SEEN"},
    {Kind::unanswered, "UNANSWERED"},
    {Kind::undeleted, "UNDELETED"},
    {Kind::undraft, "UNDRAFT"},
    {Kind::unflagged, "UNFLAGGED"},
    {Kind::unseen, "UNSEEN"},
}};

std::string keywordOf(Kind kind) {
    for (const auto& name : keyNames) {
        if (name.kind == kind) return name.keyword;
    }
    return {};
}

CommandArgument rawArgument(std::string text) { return {CommandArgument::Kind::raw, std::move(text)}; }
CommandArgument stringArgument(std::string text) { return {CommandArgument::Kind::string, std::move(text)}; }

} // namespace

std::string CalendarDay::imapDate() const {
    static constexpr std::array<const char*, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    return std::to_string(day) + "-" + months.at(static_cast<std::size_t>(month - 1)) + "-" + std::to_string(year);
}

CalendarDay calendarDay(std::chrono::system_clock::time_point instant, std::string_view zoneId) {
    std::u16string zone(zoneId.begin(), zoneId.end());
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCalendar, decltype(&ucal_close)> calendar(
        ucal_open(zone.empty() ? nullptr : zone.data(), zone.empty() ? 0 : static_cast<int32_t>(zone.size()),
                  "en_US_POSIX", UCAL_GREGORIAN, &status),
        &ucal_close);
    CalendarDay day;
    if (U_FAILURE(status)) return day;
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(instant.time_since_epoch()).count();
    ucal_setMillis(calendar.get(), static_cast<UDate>(millis), &status);
    int year = ucal_get(calendar.get(), UCAL_EXTENDED_YEAR, &status);
    int month = ucal_get(calendar.get(), UCAL_MONTH, &status) + 1;
    int dayOfMonth = ucal_get(calendar.get(), UCAL_DATE, &status);
    if (U_FAILURE(status)) return day;
    return {year, month, dayOfMonth};
}

SearchCriteria SearchCriteria::conjunction(std::vector<SearchCriteria> members) {
    SearchCriteria criteria(Kind::and_);
    criteria.operands_ = std::move(members);
    return criteria;
}

SearchCriteria SearchCriteria::negation(SearchCriteria operand) {
    SearchCriteria criteria(Kind::not_);
    criteria.operands_.push_back(std::move(operand));
    return criteria;
}

SearchCriteria SearchCriteria::disjunction(SearchCriteria first, SearchCriteria second) {
    SearchCriteria criteria(Kind::or_);
    criteria.operands_.push_back(std::move(first));
    criteria.operands_.push_back(std::move(second));
    return criteria;
}

SearchCriteria SearchCriteria::text(Kind kind, std::string text) {
    SearchCriteria criteria(kind);
    criteria.first_ = std::move(text);
    return criteria;
}

SearchCriteria SearchCriteria::header(std::string fieldName, std::string value) {
    SearchCriteria criteria(Kind::header);
    criteria.first_ = std::move(fieldName);
    criteria.second_ = std::move(value);
    return criteria;
}

SearchCriteria SearchCriteria::date(Kind kind, Date date) {
    SearchCriteria criteria(kind);
    criteria.date_ = date;
    return criteria;
}

SearchCriteria SearchCriteria::number(Kind kind, std::int64_t number) {
    SearchCriteria criteria(kind);
    criteria.number_ = number;
    return criteria;
}

SearchCriteria SearchCriteria::modSeq(ModSeqSearch value) {
    SearchCriteria criteria(Kind::modSeq);
    criteria.modSeq_ = std::move(value);
    return criteria;
}

SearchCriteria SearchCriteria::flag(Kind kind) { return SearchCriteria(kind); }

SearchKey SearchCriteria::searchKey() const {
    switch (kind_) {
    case Kind::and_: {
        std::vector<SearchKey> members;
        members.reserve(operands_.size());
        for (const auto& operand : operands_)
            members.push_back(operand.searchKey());
        return SearchKey::conjunction(std::move(members));
    }
    case Kind::not_: return SearchKey::negation(operands_.at(0).searchKey());
    case Kind::or_: return SearchKey::disjunction(operands_.at(0).searchKey(), operands_.at(1).searchKey());
    case Kind::bcc:
    case Kind::body:
    case Kind::cc:
    case Kind::from:
    case Kind::subject:
    case Kind::text:
    case Kind::to: return SearchKey::plain(keywordOf(kind_), {stringArgument(first_)});
    case Kind::header:
        return SearchKey::plain("HEADER", {{CommandArgument::Kind::astring, first_}, stringArgument(second_)});
    case Kind::keyword:
    case Kind::unkeyword:
        return SearchKey::plain(keywordOf(kind_), {rawArgument(isValidFlagKeyword(first_) ? first_ : "CUSTOM")});
    case Kind::larger:
    case Kind::smaller: return SearchKey::plain(keywordOf(kind_), {rawArgument(std::to_string(number_))});
    case Kind::uid:
        if (number_ < 1 || number_ > UINT32_MAX) {
            throw IMAPError(IMAPError::Case::invalidArgument, "UID " + std::to_string(number_) + " is out of range");
        }
        return SearchKey::plain("UID", {rawArgument(std::to_string(number_))});
    case Kind::before:
    case Kind::on:
    case Kind::since:
    case Kind::sentBefore:
    case Kind::sentOn:
    case Kind::sentSince: {
        auto day = calendarDay(date_);
        if (day.year < 1900 || day.year > 2500 || day.month < 1 || day.month > 12 || day.day < 1 || day.day > 31) {
            throw IMAPError(IMAPError::Case::invalidArgument, "Search date is out of range");
        }
        return SearchKey::plain(keywordOf(kind_), {rawArgument(day.imapDate())});
    }
    case Kind::modSeq: {
        std::vector<CommandArgument> arguments;
        if (modSeq_.entry) {
            static constexpr std::array<const char*, 3> types{"priv", "shared", "all"};
            arguments.push_back(stringArgument(modSeq_.entry->name));
            arguments.push_back(rawArgument(types.at(static_cast<std::size_t>(modSeq_.entry->type))));
        }
        arguments.push_back(rawArgument(std::to_string(modSeq_.modSeq)));
        return SearchKey::plain("MODSEQ", std::move(arguments));
    }
    default: return SearchKey::plain(keywordOf(kind_));
    }
}

} // namespace ostrel::imap
