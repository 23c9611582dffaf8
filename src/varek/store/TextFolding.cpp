#include "varek/store/TextFolding.h"

#include "varek/foundation/ComposedHTML.h"
#include "varek/foundation/UnicodeText.h"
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

std::string htmlMatchText(std::string_view html) {
    const std::string text = foundation::stripHTMLToPlainText(html);
    std::string out;
    out.reserve(text.size());
    bool space = false;
    for (std::size_t offset = 0; offset < text.size();) {
        const std::size_t start = offset;
        const UChar32 c = foundation::nextScalar(text, offset);
        if (foundation::isWhitespaceOrNewline(c)) { // U+00A0 among them
            space = !out.empty();
            continue;
        }
        if (space) {
            out += ' ';
            space = false;
        }
        out.append(text, start, offset - start);
    }
    return out;
}

namespace {

std::string_view textArgument(sqlite3_value* value) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    return {text ? text : "", static_cast<std::size_t>(sqlite3_value_bytes(value))};
}

void foldFunction(sqlite3_context* context, int, sqlite3_value** arguments) {
    if (sqlite3_value_type(arguments[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const auto options = static_cast<unsigned>(sqlite3_value_int(arguments[1]));
    const std::string folded = foldText(textArgument(arguments[0]), options);
    sqlite3_result_text64(context, folded.data(), folded.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void htmlTextFunction(sqlite3_context* context, int, sqlite3_value** arguments) {
    if (sqlite3_value_type(arguments[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const std::string text = htmlMatchText(textArgument(arguments[0]));
    sqlite3_result_text64(context, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

} // namespace

void registerTextFunctions(sqlite3* db) {
    // Deterministic and innocuous: the text index's triggers call them.
    constexpr int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    int rc = sqlite3_create_function_v2(db, "varek_fold", 2, flags, nullptr, foldFunction, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_create_function_v2(db, "varek_html_text", 1, flags, nullptr, htmlTextFunction, nullptr, nullptr,
                                        nullptr);
    }
    if (rc != SQLITE_OK) {
        throwSqliteError(db, rc, "Could not register the text functions");
    }
}

} // namespace varek::store
