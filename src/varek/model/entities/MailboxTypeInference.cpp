// Role recognition from mailbox names, for servers without special-use
// attributes and for local archives.

#include "varek/model/entities/MailboxType.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <set>
#include <string>
#include <vector>

namespace varek::model {
namespace {

// Case-, diacritic- and width-insensitive fold, independent of the user's
// language; then everything outside a-z and 0-9 collapses to one space.
std::string normalizeForRoleMatching(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
    icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    icu::UnicodeString decomposed;
    if (U_SUCCESS(status)) decomposed = nfkd->normalize(source, status);
    if (U_FAILURE(status)) decomposed = source;
    icu::UnicodeString stripped;
    for (int32_t i = 0; i < decomposed.length();) {
        UChar32 c = decomposed.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK) stripped.append(c);
        i += U16_LENGTH(c);
    }
    stripped.foldCase();
    stripped.toLower(icu::Locale::getRoot());
    std::string folded;
    stripped.toUTF8String(folded);

    std::string result;
    bool pendingSpace = false;
    for (char c : folded) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!keep) {
            pendingSpace = true;
            continue;
        }
        if (pendingSpace && !result.empty()) result.push_back(' ');
        pendingSpace = false;
        result.push_back(c);
    }
    return result;
}

struct RoleWords {
    MailboxType role;
    std::set<std::string> tokens;
    std::vector<std::string> paddedPhrases;
};

std::vector<RoleWords> makeRoleWords() {
    struct Source {
        MailboxType role;
        std::vector<std::string> tokens;
        std::vector<std::string> phrases;
    };
    std::vector<Source> sources{
        {MailboxType::sent,
         {"sent", "sentitems", "sentitem", "sentmail", "sentmessage", "sentmessages", "gesendet", "gesendete", "envoye",
          "envoyes", "enviado", "enviados", "inviata", "inviate", "inviati", "verzonden"},
         {"sent items", "sent item", "sent mail", "sent messages", "messages envoyes", "elements envoyes",
          "mensajes enviados", "itens enviados", "posta inviata", "messaggi inviati", "verzonden items"}},
        {MailboxType::inbox, {"inbox", "posteingang", "entrada"}, {"boite de reception"}},
        {MailboxType::drafts,
         {"draft", "drafts", "brouillon", "brouillons", "entwurf", "entwurfe", "bozza", "bozze", "borrador",
          "borradores"},
         {}},
        {MailboxType::junk, {"junk", "spam", "indesirable"}, {"courrier indesirable"}},
        {MailboxType::trash,
         {"trash", "deleted", "deleteditems", "bin", "poubelle", "corbeille", "papierkorb", "cestino"},
         {"deleted items", "elements supprimes"}},
        {MailboxType::archive, {"archive", "archives", "archiv"}, {"all mail", "tous les messages"}},
    };
    std::vector<RoleWords> roles;
    for (auto& source : sources) {
        RoleWords words{source.role, {source.tokens.begin(), source.tokens.end()}, {}};
        for (const auto& phrase : source.phrases) {
            std::string normalized = normalizeForRoleMatching(phrase);
            if (!normalized.empty()) words.paddedPhrases.push_back(" " + normalized + " ");
        }
        roles.push_back(std::move(words));
    }
    return roles;
}

const std::vector<RoleWords>& roleWords() {
    static const std::vector<RoleWords> words = makeRoleWords();
    return words;
}

bool matchesNameList(const std::set<std::string>& nameTokens, const std::string& paddedName, const RoleWords& role) {
    for (const auto& token : nameTokens) {
        if (role.tokens.count(token)) return true;
    }
    for (const auto& phrase : role.paddedPhrases) {
        if (paddedName.find(phrase) != std::string::npos) return true;
    }
    return false;
}

} // namespace

MailboxType inferredMailboxType(std::string_view path, std::string_view name) {
    std::string joined;
    joined.append(path).append(" ").append(name);
    std::string normalized = normalizeForRoleMatching(joined);
    if (normalized.empty()) return MailboxType::other;
    std::set<std::string> tokens;
    for (size_t start = 0; start < normalized.size();) {
        size_t end = normalized.find(' ', start);
        if (end == std::string::npos) end = normalized.size();
        if (end > start) tokens.insert(normalized.substr(start, end - start));
        start = end + 1;
    }
    std::string padded = " " + normalized + " ";
    for (const auto& role : roleWords()) {
        if (matchesNameList(tokens, padded, role)) return role.role;
    }
    return MailboxType::other;
}

} // namespace varek::model
