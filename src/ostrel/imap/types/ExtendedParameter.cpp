#include "ostrel/imap/types/ExtendedParameter.h"

#include "ostrel/mime/Charset.h"
#include "ostrel/text/Unicode.h"

#include <map>

namespace ostrel::imap {

namespace {

// More segments than any real file name needs; a server cannot make us
// gather more.
constexpr std::size_t maximumSegments = 1000;

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%E2%82%AC" to its bytes; a "%" without two hex digits stays as written.
void appendPercentDecoded(std::string& out, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 && hexDigit(text[i + 2]) >= 0) {
            out += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
}

struct Segment {
    bool extended = false;
    std::string_view value;
};

// The section after "name*": "" (a single extended value), "0", "0*", "12".
// Nothing for anything else ("01", "x").
std::optional<std::pair<std::size_t, bool>> segmentIndex(std::string_view suffix) {
    bool extended = suffix.ends_with('*');
    if (extended) suffix.remove_suffix(1);
    if (suffix.empty() || suffix.size() > 3 || (suffix.size() > 1 && suffix.front() == '0')) return std::nullopt;
    std::size_t index = 0;
    for (char c : suffix) {
        if (c < '0' || c > '9') return std::nullopt;
        index = index * 10 + static_cast<std::size_t>(c - '0');
    }
    return std::pair{index, extended};
}

std::string decodedBytes(std::string_view charset, const std::string& bytes) {
    // A charset with an RFC 2231 language suffix ("ISO-8859-1*de").
    charset = charset.substr(0, charset.find('*'));
    if (auto encoding = mime::encodingForCharset(charset)) {
        if (auto decoded = encoding->decode(bytes)) return *decoded;
    }
    return text::utf8WithReplacement(bytes);
}

} // namespace

std::string_view parameterFamily(std::string_view parameterName) {
    return parameterName.substr(0, parameterName.find('*'));
}

std::optional<ParameterValue> extendedParameter(const BodyParameters& parameters, std::string_view name) {
    auto lowerName = text::toLowerASCII(name);
    std::optional<std::string_view> plain;
    std::optional<std::string_view> single;
    std::map<std::size_t, Segment> segments;
    for (const auto& [key, value] : parameters) {
        auto lowerKey = text::toLowerASCII(key);
        if (lowerKey == lowerName) {
            if (!plain) plain = value;
        } else if (lowerKey.size() > lowerName.size() && lowerKey.starts_with(lowerName) &&
                   lowerKey[lowerName.size()] == '*') {
            auto suffix = std::string_view(lowerKey).substr(lowerName.size() + 1);
            if (suffix.empty()) {
                if (!single) single = value;
            } else if (auto index = segmentIndex(suffix); index && segments.size() < maximumSegments) {
                segments.try_emplace(index->first, Segment{index->second, value});
            }
        }
    }
    // Continuations run from 0 without a gap; what follows a gap is dropped.
    std::vector<Segment> ordered;
    for (std::size_t index = 0; segments.contains(index); ++index)
        ordered.push_back(segments.at(index));
    if (ordered.empty() && single) ordered.push_back({true, *single});
    if (ordered.empty()) {
        return plain ? std::optional<ParameterValue>({std::string(*plain), false}) : std::nullopt;
    }
    std::string charset;
    std::string bytes;
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        auto value = ordered[i].value;
        if (!ordered[i].extended) {
            bytes += value;
            continue;
        }
        if (i == 0) {
            // charset'language'text; a first segment without both quotes is
            // percent-encoded text in no named charset.
            auto first = value.find('\'');
            auto second = first == std::string_view::npos ? first : value.find('\'', first + 1);
            if (second != std::string_view::npos) {
                charset = std::string(value.substr(0, first));
                value = value.substr(second + 1);
            }
        }
        appendPercentDecoded(bytes, value);
    }
    return ParameterValue{decodedBytes(charset, bytes), true};
}

} // namespace ostrel::imap
