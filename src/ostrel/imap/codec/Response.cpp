#include "ostrel/imap/codec/Response.h"

#include "ostrel/mime/MailDate.h"

#include <cstdio>

namespace ostrel::imap {

namespace {

std::string describeStatus(Status status, const ResponseText& text) {
    auto rest = describeResponseText(text);
    return rest.empty() ? std::string(statusName(status)) : std::string(statusName(status)) + " " + rest;
}

} // namespace

std::string describeResponseText(const ResponseText& text) {
    std::string out;
    if (text.code) {
        out += "[" + text.code->name;
        if (!text.code->arguments.empty()) {
            out += " " + text.code->arguments;
        }
        out += "]";
    }
    if (!text.text.empty()) {
        if (!out.empty()) out += " ";
        out += text.text;
    }
    return out;
}

std::string_view statusName(Status status) {
    switch (status) {
    case Status::ok: return "OK";
    case Status::no: return "NO";
    case Status::bad: return "BAD";
    case Status::preauth: return "PREAUTH";
    case Status::bye: return "BYE";
    }
    return "OK";
}

std::string TaggedResponse::describe() const { return describeStatus(status, text); }
std::string UntaggedStatus::describe() const { return describeStatus(status, text); }

std::optional<std::uint64_t> StatusData::value(std::string_view name) const {
    for (const auto& [key, number] : attributes) {
        if (key == name) {
            return number;
        }
    }
    return std::nullopt;
}

std::string InternalDate::text() const {
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buffer[40];
    int zone = zoneMinutes < 0 ? -zoneMinutes : zoneMinutes;
    std::snprintf(buffer, sizeof buffer, "%02d-%s-%04d %02d:%02d:%02d %c%02d%02d", day,
                  months[(month >= 1 && month <= 12) ? month - 1 : 0], year, hour, minute, second,
                  zoneMinutes < 0 ? '-' : '+', zone / 60, zone % 60);
    return buffer;
}

std::optional<std::chrono::system_clock::time_point> InternalDate::time() const {
    return mime::dateFromComponents(year, month, day, hour, minute, second, zoneMinutes);
}

} // namespace ostrel::imap
