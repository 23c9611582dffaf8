#include "varek/store/TextFolding.h"

#include "varek/store/SqliteConnection.h"

#include <sqlite3.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace varek::store {

std::string foldText(std::string_view text, unsigned options) {
    if (options == foldNone) {
        return std::string(text);
    }
    icu::UnicodeString string =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) {
        return std::string(text);
    }
    icu::UnicodeString decomposed = nfd->normalize(string, status);
    if (options & foldCase) {
        decomposed.foldCase(U_FOLD_CASE_DEFAULT);
        decomposed = nfd->normalize(decomposed, status);
    }
    if (options & foldDiacritics) {
        icu::UnicodeString stripped;
        for (int32_t i = 0; i < decomposed.length();) {
            const UChar32 c = decomposed.char32At(i);
            if (u_charType(c) != U_NON_SPACING_MARK) {
                stripped.append(c);
            }
            i += U16_LENGTH(c);
        }
        decomposed = stripped;
    }
    icu::UnicodeString composed = nfc->normalize(decomposed, status);
    if (U_FAILURE(status)) {
        return std::string(text);
    }
    std::string out;
    composed.toUTF8String(out);
    return out;
}

namespace {

void foldFunction(sqlite3_context* context, int, sqlite3_value** arguments) {
    if (sqlite3_value_type(arguments[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(arguments[0]));
    const int size = sqlite3_value_bytes(arguments[0]);
    const auto options = static_cast<unsigned>(sqlite3_value_int(arguments[1]));
    const std::string folded = foldText(std::string_view(text ? text : "", static_cast<std::size_t>(size)), options);
    sqlite3_result_text64(context, folded.data(), folded.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

} // namespace

void registerFoldFunction(sqlite3* db) {
    const int rc =
        sqlite3_create_function_v2(db, "varek_fold", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                   foldFunction, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        throwSqliteError(db, rc, "Could not register the text fold function");
    }
}

} // namespace varek::store
