#include "varek/model/entities/TextOrdering.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <memory>
#include <string>

namespace varek::model {
namespace {

icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
}

struct CachedCollator {
    std::string localeName;
    std::unique_ptr<icu::Collator> collator;
};

// Case-insensitive means secondary strength: accents still count, case does
// not. The collator follows the current default locale.
icu::Collator* collator(bool numeric) {
    thread_local CachedCollator cache[2];
    CachedCollator& entry = cache[numeric ? 1 : 0];
    // The POSIX locale's collation orders by code point, upper case first;
    // "case-insensitive" must hold there too, so it falls back to the root.
    icu::Locale locale = icu::Locale::getDefault();
    if (std::string_view(locale.getName()) == "en_US_POSIX") locale = icu::Locale::getRoot();
    if (!entry.collator || entry.localeName != locale.getName()) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(locale, status));
        if (U_FAILURE(status) || !made) return nullptr;
        made->setStrength(icu::Collator::SECONDARY);
        made->setAttribute(UCOL_NUMERIC_COLLATION, numeric ? UCOL_ON : UCOL_OFF, status);
        entry.collator = std::move(made);
        entry.localeName = locale.getName();
    }
    return entry.collator.get();
}

int collate(std::string_view a, std::string_view b, bool numeric) {
    icu::Collator* instance = collator(numeric);
    if (!instance) return plainTextCompare(a, b);
    UErrorCode status = U_ZERO_ERROR;
    UCollationResult result = instance->compare(unicode(a), unicode(b), status);
    if (U_FAILURE(status)) return plainTextCompare(a, b);
    return result == UCOL_LESS ? -1 : result == UCOL_GREATER ? 1 : 0;
}

std::string nfc(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return std::string(text);
    icu::UnicodeString normalized = normalizer->normalize(unicode(text), status);
    if (U_FAILURE(status)) return std::string(text);
    std::string result;
    normalized.toUTF8String(result);
    return result;
}

bool isASCII(std::string_view text) {
    for (unsigned char c : text) {
        if (c >= 0x80) return false;
    }
    return true;
}

} // namespace

int localizedStandardCompare(std::string_view a, std::string_view b) { return collate(a, b, true); }

int localizedCaseInsensitiveCompare(std::string_view a, std::string_view b) { return collate(a, b, false); }

int plainTextCompare(std::string_view a, std::string_view b) {
    // UTF-8 byte order is scalar order; only non-ASCII text needs its
    // canonical form first.
    if (isASCII(a) && isASCII(b)) return a.compare(b) < 0 ? -1 : a == b ? 0 : 1;
    std::string left = nfc(a);
    std::string right = nfc(b);
    return left < right ? -1 : left == right ? 0 : 1;
}

} // namespace varek::model
