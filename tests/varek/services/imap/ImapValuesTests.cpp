// The IMAP service's pure pieces: capability reading, the identity-header
// budget, server-draft identity headers, search identifiers, and the header
// built from a session summary (snippet, attachments, defaults).
#include "varek/services/imap/IMAPCapabilities.h"
#include "varek/services/imap/IMAPMessageHeaderBuilder.h"
#include "varek/services/imap/IMAPMutationTypes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace varek::services;
using ostrel::imap::MessagePart;

namespace {

TEST(IMAPCapabilitiesTest, NamesCompareWholeAndOnlyAValidAppendLimitCounts) {
    const auto known = IMAPCapabilities::fromAdvertised(
        {"IMAP4rev1", "idle", "LITERAL-", "COMPRESS=DEFLATE", "UTF8=ACCEPT", "AUTH=PLAIN", "AUTH=PLAIN"});
    EXPECT_TRUE(known.supportsIdle);
    EXPECT_FALSE(known.supportsLiteralPlus);
    EXPECT_TRUE(known.supportsCompress);
    EXPECT_TRUE(known.supportsUtf8);
    EXPECT_FALSE(known.supportsMove);
    EXPECT_EQ(known.raw,
              (std::vector<std::string>{"IMAP4REV1", "IDLE", "LITERAL-", "COMPRESS", "UTF8", "AUTH", "AUTH"}));

    const struct {
        std::vector<std::string> advertised;
        std::optional<std::int64_t> limit;
    } cases[] = {
        {{"APPENDLIMIT=0"}, std::nullopt},
        {{"APPENDLIMIT=+5"}, std::nullopt},
        {{"APPENDLIMIT=12a"}, std::nullopt},
        {{"APPENDLIMIT"}, std::nullopt},
        {{"APPENDLIMIT="}, std::nullopt},
        {{"APPENDLIMIT=99999999999999999999"}, std::nullopt},
        {{"APPENDLIMIT=9223372036854775807"}, 9223372036854775807},
        {{"appendlimit=35882577"}, 35882577},
        {{"APPENDLIMIT=bad", "APPENDLIMIT=80000000", "APPENDLIMIT=5"}, 80000000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IMAPCapabilities::fromAdvertised(c.advertised).appendLimitBytes, c.limit) << c.advertised.front();
    }
}

IMAPMessageHeader headerWithIdentityBytes(std::uint32_t uid, std::size_t bytes) {
    IMAPMessageHeader header;
    header.uid = uid;
    // "References" is 10 bytes of the count.
    if (bytes > 0) header.headers["References"] = std::string(bytes - 10, 'r');
    return header;
}

TEST(IdentityHeaderBudgetTest, KeepsWhatFitsAndTrimsOnlyWhatDoesNot) {
    constexpr auto budget = static_cast<std::size_t>(identityHeaderByteBudget);
    std::int64_t total = 0;
    auto exact =
        trimmedToByteBudget({headerWithIdentityBytes(1, budget / 2), headerWithIdentityBytes(2, budget / 2)}, total);
    EXPECT_EQ(total, identityHeaderByteBudget);
    EXPECT_FALSE(exact[1].identityHeadersNeedReview);

    total = 0;
    auto over = trimmedToByteBudget({headerWithIdentityBytes(1, budget / 2), headerWithIdentityBytes(2, budget / 2 + 1),
                                     headerWithIdentityBytes(3, 0), headerWithIdentityBytes(4, 1024)},
                                    total);
    EXPECT_FALSE(over[0].identityHeadersNeedReview);
    EXPECT_TRUE(over[1].identityHeadersNeedReview);
    EXPECT_TRUE(over[1].headers.empty());
    EXPECT_FALSE(over[2].identityHeadersNeedReview);
    EXPECT_FALSE(over[3].identityHeadersNeedReview) << "a later, smaller header still fits";
    EXPECT_EQ(total, identityHeaderByteBudget / 2 + 1024);

    total = 0;
    IMAPMessageHeader huge = headerWithIdentityBytes(9, budget + 1);
    huge.inReplyTo = "<a@b>";
    huge.references = {"<a@b>"};
    const auto trimmed = trimmedToByteBudget({huge}, total).front();
    EXPECT_EQ(total, 0);
    EXPECT_FALSE(trimmed.inReplyTo);
    EXPECT_TRUE(trimmed.references.empty());
    EXPECT_TRUE(trimmed.identityHeadersNeedReview);
    EXPECT_EQ(trimmed.uid, 9u);
}

TEST(RemoteDraftObservationTest, ReadsTheDraftIdentityHeadersOrReportsThemIncomplete) {
    const auto id = varek::store::Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF").value();
    IMAPMessageHeader header;
    header.uid = 42;
    header.headers = {{"x-varek-draft-id", " 6f9619ff-8b86-d011-b42d-00c04fc964ff\r\n"},
                      {"X-VAREK-DRAFT-GENERATION", "+7"},
                      {"X-Varek-Draft-Hash", " abc "}};
    const auto observation = makeRemoteDraftObservation(header, id, 99);
    EXPECT_EQ(observation.generation, 7);
    EXPECT_EQ(observation.contentHash, "abc");
    EXPECT_EQ(observation.binding, (RemoteDraftServerBinding{99, 42}));

    const auto incomplete = [&](const char* name, const char* value) {
        auto changed = header;
        changed.headers.erase(name);
        if (value != nullptr) changed.headers[name] = value;
        try {
            makeRemoteDraftObservation(changed, id, 99);
            ADD_FAILURE() << name << " = " << (value ? value : "(none)");
        } catch (const IMAPDraftSyncError& error) {
            EXPECT_EQ(error.kind(), IMAPDraftSyncError::Case::incompleteObservation);
        }
    };
    incomplete("X-VAREK-DRAFT-GENERATION", "0");
    incomplete("X-VAREK-DRAFT-GENERATION", "-3");
    incomplete("X-VAREK-DRAFT-GENERATION", "7x");
    incomplete("X-VAREK-DRAFT-GENERATION", nullptr);
    incomplete("x-varek-draft-id", "00000000-0000-0000-0000-000000000001");
    incomplete("X-Varek-Draft-Hash", "   ");

    auto review = header;
    review.identityHeadersNeedReview = true;
    EXPECT_THROW(makeRemoteDraftObservation(review, id, 99), IMAPDraftSyncError);
}

TEST(SearchIdentifierTest, LongOrControlledIdentifiersBecomeThePlaceholder) {
    std::vector<std::string> identifiers;
    appendSearchIdentifier(identifiers, 4, "<ok@varek.test>");
    appendSearchIdentifier(identifiers, 4, "<tab\t@x>");
    appendSearchIdentifier(identifiers, 4, "<zwj\u200d@x>");
    appendSearchIdentifier(identifiers, 4, std::string(999, 'a'));
    appendSearchIdentifier(identifiers, 4, "<over-the-limit@x>");
    ASSERT_EQ(identifiers.size(), 4u);
    EXPECT_EQ(identifiers[0], "<ok@varek.test>");
    for (std::size_t i = 1; i < 4; ++i)
        EXPECT_EQ(identifiers[i], searchIdentifierPlaceholder());
    EXPECT_EQ(searchIdentifierPlaceholder().size(), 999u);

    EXPECT_EQ(parseReferenceIDs(std::string("<a@x>\r\n <b@x><c@x>")),
              (std::vector<std::string>{"<a@x>", "<b@x>", "<c@x>"}));
    EXPECT_TRUE(parseReferenceIDs(std::nullopt).empty());
    EXPECT_EQ(parseReferenceIDs(std::string(262'145, 'x')), std::vector<std::string>{searchIdentifierPlaceholder()});
}

TEST(SearchIdentifierTest, ReferencesKeepOnlyBracketedIdentifiersWithinTheLimits) {
    const std::string& placeholder = searchIdentifierPlaceholder();
    const std::string longest = "<" + std::string(996, 'a') + ">";
    const std::string tooLong = "<" + std::string(997, 'a') + ">";
    struct Case {
        const char* name;
        std::string header;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"empty", "", {}},
        {"words beside brackets are ignored", "junk <a@x> more, junk <b@x>", {"<a@x>", "<b@x>"}},
        {"unclosed bracket after one ends the scan", "<a@x> <b@x <c@x", {"<a@x>"}},
        {"no complete pair splits at blanks", "<a@x b@x,c@x", {"<a@x", "b@x", "c@x"}},
        {"bare words", "a@x,b@x\r\n c@x", {"a@x", "b@x", "c@x"}},
        {"998 bytes are kept", longest + " <z@x>", {longest, "<z@x>"}},
        {"999 bytes end the list", "<a@x> " + tooLong + " <z@x>", {"<a@x>", placeholder}},
        {"a control character ends the list", "<a@x> <t\tb@x> <z@x>", {"<a@x>", placeholder}},
        {"an overlong bare word ends the list", std::string(999, 'w') + " z@x", {placeholder}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseReferenceIDs(c.header), c.expected) << c.name;

    std::string many;
    for (int i = 0; i < 3000; ++i)
        many += "<" + std::to_string(i) + "@x> ";
    const auto kept = parseReferenceIDs(many);
    ASSERT_EQ(kept.size(), 2049u);
    EXPECT_EQ(kept.back(), "<2048@x>");

    std::vector<std::string> collected;
    EXPECT_TRUE(appendSearchIdentifier(collected, 2, "<a@x>"));
    EXPECT_FALSE(appendSearchIdentifier(collected, 2, "<b@x>")) << "the limit is reached";
    EXPECT_FALSE(appendSearchIdentifier(collected, 2, "<c@x>"));
    EXPECT_EQ(collected.size(), 2u);
}

TEST(HeaderValueTest, TheFirstNameEqualIgnoringCaseWinsEvenOverAnExactOne) {
    // The map orders "REPLY-TO" before "Reply-To".
    const std::map<std::string, std::string> headers{
        {"REPLY-TO", "upper@x"}, {"Reply-To", "exact@x"}, {"Stra\u00DFe", "street"}, {"\u00C9T\u00C9", "summer"}};
    EXPECT_EQ(caseInsensitiveHeaderValue("Reply-To", headers), "upper@x");
    EXPECT_EQ(caseInsensitiveHeaderValue("reply-to", headers), "upper@x");
    EXPECT_EQ(caseInsensitiveHeaderValue("STRASSE", headers), "street") << "full case folding";
    EXPECT_EQ(caseInsensitiveHeaderValue("\u00E9t\u00E9", headers), "summer");
    EXPECT_EQ(caseInsensitiveHeaderValue("Reply", headers), std::nullopt);
}

TEST(MutationTypesTest, StoredFormsRoundTripAndRejectUnknownValues) {
    EXPECT_EQ(nlohmann::json(IMAPMessageMutationCommand::storeDeleted), "storeDeleted");
    EXPECT_EQ(nlohmann::json("uidExpunge").get<IMAPMessageMutationCommand>(), IMAPMessageMutationCommand::uidExpunge);
    EXPECT_THROW(nlohmann::json("move").get<IMAPMessageMutationCommand>(), nlohmann::json::exception);
    const auto mapping = nlohmann::json::parse(R"({"sourceUID":3,"destinationUID":9,"extra":1})").get<IMAPUIDMapping>();
    EXPECT_EQ(mapping, (IMAPUIDMapping{3, 9}));
    EXPECT_EQ(nlohmann::json(mapping).dump(), R"({"destinationUID":9,"sourceUID":3})");
    EXPECT_THROW(nlohmann::json::parse(R"({"sourceUID":3})").get<IMAPUIDMapping>(), nlohmann::json::exception);
}

MessagePart part(std::string type, std::optional<std::string> disposition = std::nullopt,
                 std::optional<std::string> filename = std::nullopt, std::optional<std::string> data = std::nullopt) {
    MessagePart made;
    made.contentType = std::move(type);
    made.disposition = std::move(disposition);
    made.filename = std::move(filename);
    made.data = std::move(data);
    return made;
}

TEST(MessageHeaderBuilderTest, AttachmentsAndSnippets) {
    EXPECT_TRUE(hasAttachments({part("text/plain"), part("application/pdf", "Attachment")}));
    EXPECT_TRUE(hasAttachments({part("image/png", std::nullopt, "a.png")}));
    EXPECT_FALSE(hasAttachments({part("image/png", "INLINE", "a.png")}));
    EXPECT_FALSE(hasAttachments({part("text/plain")}));

    const std::string signedBody = "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\n  Signed words.  \n"
                                   "-----BEGIN PGP SIGNATURE-----\nabc\n";
    const std::string longText(250, 'a');
    const struct {
        std::vector<MessagePart> parts;
        std::string snippet;
    } cases[] = {
        {{part("text/plain", {}, {}, "x"), part("Multipart/Encrypted")}, "PGP encrypted"},
        {{part("application/x-pkcs7-mime; smime-type=enveloped-data")}, "S/MIME encrypted"},
        {{part("text/plain", {}, {}, "-----BEGIN PGP MESSAGE-----\n...")}, "PGP encrypted"},
        {{part("text/plain; charset=utf-8", {}, {}, signedBody)}, "Signed words."},
        {{part("text/plain", {}, {}, "-----BEGIN PGP SIGNED MESSAGE-----\nno blank line")},
         "-----BEGIN PGP SIGNED MESSAGE-----\nno blank line"},
        {{part("text/plain"), part("text/plain", {}, {}, longText)}, longText.substr(0, 200)},
        {{part("TEXT/PLAIN", {}, {}, "upper case type")}, ""},
        {{part("text/plain", {}, {}, "\xff\xfe")}, ""},
        {{part("text/html", {}, {}, "<p>x</p>")}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(messageSnippet(c.parts), c.snippet);
    // Characters, not bytes: 200 two-byte letters stay whole.
    std::string accented;
    for (int i = 0; i < 201; ++i)
        accented += "\u00e9";
    EXPECT_EQ(messageSnippet({part("text/plain", {}, {}, accented)}).size(), 400u);
}

TEST(MessageHeaderBuilderTest, FillsDefaultsAndIdentityHeadersFromTheSummary) {
    ostrel::imap::MessageInfo bare;
    auto header = makeMessageHeader(bare);
    EXPECT_EQ(header.uid, 0u);
    EXPECT_EQ(header.subject, "(No Subject)");
    EXPECT_EQ(header.fromAddress, "");
    EXPECT_EQ(header.date, std::chrono::system_clock::time_point{});
    EXPECT_FALSE(header.inReplyTo);

    ostrel::imap::MessageInfo full;
    full.uid = ostrel::imap::UID{12};
    full.flags = {ostrel::imap::Flag::Kind::seen, ostrel::imap::Flag::Kind::answered,
                  ostrel::imap::Flag::custom("$Label1")};
    full.additionalFields = std::map<std::string, std::string>{{"in-reply-to", "<p@x>"}, {"REFERENCES", "<o@x> <p@x>"}};
    full.headerSectionWasTruncated = true;
    header = makeMessageHeader(full);
    EXPECT_EQ(header.uid, 12u);
    EXPECT_EQ(header.flags.rawValue, IMAPMessageFlags::seen | IMAPMessageFlags::answered);
    EXPECT_EQ(header.inReplyTo, "<p@x>");
    EXPECT_EQ(header.references, (std::vector<std::string>{"<o@x>", "<p@x>"}));
    EXPECT_TRUE(header.identityHeadersNeedReview);
}

} // namespace
