#include "ostrel/imap/codec/Response.h"

#include <cstdio>

namespace ostrel::imap {

namespace {

std::string describeStatus(Status status, const ResponseText& text) {
    std::string out(statusName(status));
    if (text.code) {
        out += " [" + text.code->name;
        if (!text.code->arguments.empty()) {
            out += " " + text.code->arguments;
        }
        out += "]";
    }
    if (!text.text.empty()) {
        out += " " + text.text;
    }
    return out;
}

} // namespace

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

} // namespace ostrel::imap
