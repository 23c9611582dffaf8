#include "ostrel/mime/Charset.h"

#include "ostrel/text/Unicode.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/unistr.h>

#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ostrel::mime {

namespace {

struct ConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using ConverterPointer = std::unique_ptr<UConverter, ConverterCloser>;

// Every unreadable sequence becomes U+FFFD. ICU's own substitution may
// write U+001A for single-byte charsets, which a reader would not see.
void replacingCallback(const void*, UConverterToUnicodeArgs* arguments, const char*, int32_t,
                       UConverterCallbackReason reason, UErrorCode* status) {
    if (reason > UCNV_IRREGULAR) {
        return;
    }
    static constexpr UChar replacement = 0xFFFD;
    *status = U_ZERO_ERROR;
    ucnv_cbToUWriteUChars(arguments, &replacement, 1, 0, status);
}

// Converters are stateful, so each thread keeps its own, reset before use.
UConverter* converterFor(const std::string& name, bool replacing) {
    thread_local std::unordered_map<std::string, ConverterPointer> strictConverters;
    thread_local std::unordered_map<std::string, ConverterPointer> replacingConverters;
    auto& converters = replacing ? replacingConverters : strictConverters;
    auto found = converters.find(name);
    if (found == converters.end()) {
        UErrorCode status = U_ZERO_ERROR;
        ConverterPointer converter(ucnv_open(name.c_str(), &status));
        if (U_FAILURE(status) || !converter) {
            return nullptr;
        }
        if (replacing) {
            ucnv_setToUCallBack(converter.get(), replacingCallback, nullptr, nullptr, nullptr, &status);
        } else {
            ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
        }
        ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
        if (U_FAILURE(status)) {
            return nullptr;
        }
        found = converters.emplace(name, std::move(converter)).first;
    }
    ucnv_reset(found->second.get());
    return found->second.get();
}

} // namespace

TextEncoding TextEncoding::utf8() { return TextEncoding("UTF-8", Kind::utf8); }

TextEncoding TextEncoding::isoLatin1() { return TextEncoding("ISO-8859-1", Kind::latin1); }

TextEncoding TextEncoding::ascii() { return TextEncoding("US-ASCII", Kind::ascii); }

std::optional<TextEncoding> TextEncoding::named(std::string_view name) {
    const std::string key(name);
    UErrorCode status = U_ZERO_ERROR;
    ConverterPointer converter(ucnv_open(key.c_str(), &status));
    if (U_FAILURE(status) || !converter) {
        return std::nullopt;
    }
    std::string canonical = ucnv_getName(converter.get(), &status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    if (canonical == "UTF-8") {
        return utf8();
    }
    if (canonical == "ISO-8859-1") {
        return isoLatin1();
    }
    if (canonical == "US-ASCII") {
        return ascii();
    }
    return TextEncoding(std::move(canonical), Kind::other);
}

bool TextEncoding::isStateful() const {
    if (kind_ != Kind::other) {
        return false;
    }
    auto* converter = converterFor(name_, false);
    if (!converter) {
        return false;
    }
    switch (ucnv_getType(converter)) {
    case UCNV_ISO_2022:
    case UCNV_HZ:
    case UCNV_UTF7:
    case UCNV_IMAP_MAILBOX:
    case UCNV_EBCDIC_STATEFUL:
    case UCNV_SCSU:
    case UCNV_BOCU1:
    case UCNV_ISCII: return true;
    default: return false;
    }
}

std::optional<std::string> TextEncoding::decode(std::string_view bytes) const {
    switch (kind_) {
    case Kind::utf8:
        if (!text::isValidUTF8(bytes)) {
            return std::nullopt;
        }
        return std::string(bytes);
    case Kind::ascii:
        if (text::containsNonASCIIScalar(bytes)) {
            return std::nullopt;
        }
        return std::string(bytes);
    case Kind::latin1: {
        std::string out;
        out.reserve(bytes.size() + bytes.size() / 4);
        for (unsigned char c : bytes) {
            text::appendUTF8(out, c);
        }
        return out;
    }
    case Kind::other: break;
    }
    auto* converter = converterFor(name_, false);
    if (!converter) {
        return std::nullopt;
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString decoded(bytes.data(), static_cast<std::int32_t>(bytes.size()), converter, status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    std::string out;
    decoded.toUTF8String(out);
    return out;
}

std::string TextEncoding::decodeReplacing(std::string_view bytes) const {
    if (auto strict = decode(bytes)) {
        return std::move(*strict);
    }
    auto* converter = kind_ == Kind::other ? converterFor(name_, true) : nullptr;
    if (!converter) {
        // UTF-8 and ASCII: what is not valid is replaced; Latin 1 never fails.
        return text::utf8WithReplacement(bytes);
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString decoded(bytes.data(), static_cast<std::int32_t>(bytes.size()), converter, status);
    std::string out;
    if (U_FAILURE(status)) {
        return text::utf8WithReplacement(bytes);
    }
    decoded.toUTF8String(out);
    return out;
}

std::optional<std::string> TextEncoding::encode(std::string_view utf8Text) const {
    switch (kind_) {
    case Kind::utf8: return std::string(utf8Text);
    case Kind::ascii:
    case Kind::latin1: {
        const char32_t limit = kind_ == Kind::ascii ? 0x7F : 0xFF;
        std::string out;
        bool representable = true;
        text::forEachCodePoint(utf8Text, [&](char32_t c, std::size_t, std::size_t) {
            representable = representable && c <= limit;
            out += static_cast<char>(c & 0xFF);
        });
        return representable ? std::optional<std::string>(std::move(out)) : std::nullopt;
    }
    case Kind::other: break;
    }
    auto* converter = converterFor(name_, false);
    if (!converter) {
        return std::nullopt;
    }
    const auto source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(utf8Text.data(), static_cast<std::int32_t>(utf8Text.size())));
    UErrorCode status = U_ZERO_ERROR;
    const auto length = source.extract(nullptr, 0, converter, status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
        return std::nullopt;
    }
    std::string out(static_cast<std::size_t>(length), '\0');
    status = U_ZERO_ERROR;
    ucnv_reset(converter);
    source.extract(out.data(), length, converter, status);
    if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) {
        return std::nullopt;
    }
    return out;
}

namespace {

// Items 3 to 7 of the name normalisation; aliases go through it too.
std::string normalizedCharsetName(std::string_view name) {
    std::string lowered = text::toLowerASCII(name);
    std::string out;
    out.reserve(lowered.size());
    for (char c : lowered) {
        if (c == '_') {
            c = '-';
        }
        const bool space = c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
        if (space) {
            if (!out.empty() && out.back() == ' ') {
                continue;
            }
            c = ' ';
        }
        if (c == '-' && !out.empty() && out.back() == '-') {
            continue;
        }
        out += c;
    }
    if (out.ends_with("$esc")) {
        out.resize(out.size() - 4);
    }
    return out;
}

const std::unordered_map<std::string, std::string>& aliasTable() {
    static const auto table = [] {
        const std::vector<std::pair<std::string, std::vector<std::string>>> rows = {
            {"utf-8", {"utf8", "utf8mb4", "utf8mb3", "x-utf-8", "x-utf8", "unicode-1-1-utf-8", "unicode-2-0-utf-8"}},
            {"utf-7", {"utf-7", "utf7", "unicode-1-1-utf-7", "x-unicode-2-0-utf-7"}},
            {"utf-16le", {"utf-16le"}},
            {"utf-16be", {"utf-16be"}},
            {"utf-32le", {"utf-32le"}},
            {"utf-32be", {"utf-32be"}},
            {"us-ascii",
             {"us-ascii", "iso646-us", "ascii", "ansi-x3.4-1968", "ansi-x3.4-1986", "iso-ir-6", "646", "us", "cp367",
              "ibm367"}},
            {"iso-8859-1", {"latin1", "latin-1", "l1", "iso-ir-100", "cp819", "ibm819", "iso-8859-1:1987"}},
            {"iso-8859-2", {"iso-8859-2", "latin2", "latin-2", "l2"}},
            {"iso-8859-15", {"iso-8859-15", "latin9", "latin-9", "latin-0", "l9"}},
            {"windows-1252", {"cp1252", "windows-1252", "win-1252", "x-cp1252", "ms-ansi"}},
            {"windows-1250", {"windows-1250", "cp1250", "win-1250", "x-cp1250"}},
            {"windows-1251", {"windows-1251", "cp1251", "win-1251", "x-cp1251"}},
            {"windows-1253", {"windows-1253", "cp1253", "win-1253"}},
            {"windows-1254", {"windows-1254", "cp1254", "win-1254"}},
            {"windows-1255", {"windows-1255", "cp1255", "win-1255"}},
            {"windows-1256", {"windows-1256", "cp1256", "win-1256"}},
            {"windows-1257", {"windows-1257", "cp1257", "win-1257"}},
            {"windows-1258", {"windows-1258", "cp1258", "win-1258"}},
            {"windows-874", {"windows-874", "cp874", "x-windows-874", "iso-8859-11", "tis620", "tis-620"}},
            {"shift_jis", {"shift_jis", "shift-jis", "sjis", "x-sjis", "ms-kanji", "csshiftjis"}},
            {"windows-31j", {"cp932", "ms932", "windows-31j", "x-ms-cp932"}},
            {"iso-2022-jp", {"iso-2022-jp", "_iso-2022-jp", "csiso2022jp"}},
            {"euc-jp", {"euc-jp", "x-euc-jp", "eucjp", "x-euc"}},
            {"euc-kr",
             {"euc-kr", "ks-c-5601-1987", "ks-c-5601_1987", "ks-c-5601", "ks-c-5601-1992", "ks_c_5601-1987", "x-euc-kr",
              "euckr", "cp949", "ms949", "ksc5601", "korean"}},
            {"gb2312", {"gb2312", "gb-2312-80", "euc-cn", "x-euc-cn", "csgb2312", "chinese"}},
            {"gbk", {"gbk", "gbk/gb2312", "x-gbk", "cp936", "ms936", "windows-936"}},
            {"gb18030", {"gb18030"}},
            {"big5", {"big5", "x-x-big5", "big-5", "cn-big5", "csbig5", "cp950"}},
            {"koi8-r", {"koi8-r", "koi8", "cskoi8r"}},
            {"iso-8859-5", {"iso-8859-5"}},
            {"iso-8859-6", {"iso-8859-6"}},
            {"iso-8859-7", {"iso-8859-7"}},
            {"iso-8859-8", {"iso-8859-8"}},
            {"iso-8859-8-i", {"iso-8859-8-i"}},
            {"iso-8859-9", {"iso-8859-9", "latin5", "l5"}},
            {"macintosh", {"macroman", "mac", "x-mac-roman", "csmacintosh"}},
        };
        std::unordered_map<std::string, std::string> byAlias;
        for (const auto& [canonical, aliases] : rows) {
            for (const auto& alias : aliases) {
                byAlias.emplace(normalizedCharsetName(alias), canonical);
            }
        }
        return byAlias;
    }();
    return table;
}

std::optional<TextEncoding> fromRegistry(const std::string& name) {
    UErrorCode status = U_ZERO_ERROR;
    const char* known = ucnv_getCanonicalName(name.c_str(), "IANA", &status);
    if (U_FAILURE(status) || !known) {
        status = U_ZERO_ERROR;
        known = ucnv_getCanonicalName(name.c_str(), "MIME", &status);
    }
    if (U_FAILURE(status) || !known) {
        return std::nullopt;
    }
    return TextEncoding::named(known);
}

std::optional<TextEncoding> fromFallbackTable(const std::string& name) {
    static const std::map<std::string, std::string> table = {
        {"utf-8", "UTF-8"},
        {"utf-16", "UTF-16"},
        {"utf-16le", "UTF-16LE"},
        {"utf-16be", "UTF-16BE"},
        {"utf-32", "UTF-32"},
        {"utf-32le", "UTF-32LE"},
        {"utf-32be", "UTF-32BE"},
        {"us-ascii", "US-ASCII"},
        {"iso-8859-1", "ISO-8859-1"},
        {"iso-8859-2", "ISO-8859-2"},
        {"windows-1250", "windows-1250"},
        {"windows-1251", "windows-1251"},
        {"windows-1252", "windows-1252"},
        {"windows-1253", "windows-1253"},
        {"windows-1254", "windows-1254"},
        {"windows-874", "windows-874"},
        {"windows-31j", "windows-31j"},
        {"shift_jis", "Shift_JIS"},
        {"euc-jp", "EUC-JP"},
        {"iso-2022-jp", "ISO-2022-JP"},
        {"euc-kr", "UTF-8"},
        {"gb2312", "UTF-8"},
        {"gbk", "UTF-8"},
        {"gb18030", "UTF-8"},
        {"big5", "UTF-8"},
        {"koi8-r", "UTF-8"},
        {"macintosh", "UTF-8"},
    };
    const auto found = table.find(name);
    if (found == table.end()) {
        return std::nullopt;
    }
    return TextEncoding::named(found->second);
}

// Resolution runs for every encoded word; names repeat, so results are kept.
struct ResolutionCache {
    std::mutex mutex;
    std::unordered_map<std::string, std::optional<TextEncoding>> entries;
};

} // namespace

std::optional<TextEncoding> encodingForCharset(std::string_view charset) {
    if (charset.empty()) {
        return std::nullopt;
    }
    static ResolutionCache cache;
    const std::string key(charset);
    {
        std::lock_guard lock(cache.mutex);
        if (const auto found = cache.entries.find(key); found != cache.entries.end()) {
            return found->second;
        }
    }
    auto trimmed = text::trimWhitespaceAndNewlines(charset);
    while (!trimmed.empty() && (trimmed.front() == '"' || trimmed.front() == '\'')) {
        trimmed.remove_prefix(1);
    }
    while (!trimmed.empty() && (trimmed.back() == '"' || trimmed.back() == '\'')) {
        trimmed.remove_suffix(1);
    }
    // RFC 2231 lets an encoded word name a language after the charset
    // ("ISO-8859-1*de"); the language plays no part in decoding.
    if (const auto star = trimmed.find('*'); star != std::string_view::npos) {
        trimmed = trimmed.substr(0, star);
    }
    auto name = normalizedCharsetName(trimmed);
    // "iso8859-1", "iso8859_15", as some mailers write them.
    if (name.starts_with("iso8859")) {
        name.insert(3, "-");
    }
    if (const auto alias = aliasTable().find(name); alias != aliasTable().end()) {
        name = alias->second;
    }
    std::optional<TextEncoding> result;
    if (name != "binary" && name != "x-binary" && !name.empty()) {
        result = fromRegistry(name);
        if (!result) {
            result = fromFallbackTable(name);
        }
    }
    std::lock_guard lock(cache.mutex);
    if (cache.entries.size() < 512) {
        cache.entries.emplace(key, result);
    }
    return result;
}

} // namespace ostrel::mime
