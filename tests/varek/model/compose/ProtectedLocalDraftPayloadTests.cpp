#include "varek/model/compose/ProtectedLocalDraftPayload.h"

#include "varek/foundation/SecureRandom.h"

#include <gtest/gtest.h>

#include <functional>

using namespace varek::model;
using Case = ProtectedLocalDraftPayloadError::Case;

namespace {

ProtectedLocalDraftPayload payload() {
    ProtectedLocalDraftPayload p;
    p.subject = "Lunch";
    p.body = "<p>Thursday?</p>";
    p.isHTML = true;
    p.composeFormat = ComposeFormat::richText;
    p.to = {{"Ann", "ann@example.com"}, {std::nullopt, "bob@example.com"}};
    p.localContentRevision = 3;
    p.lastRemoteSyncedLocalContentRevision = 0;
    p.securityState = ProtectedLocalDraftSecurityState{
        "Rich Text",  true,         "pgp", true,
        std::nullopt, std::nullopt, false, Uuid::parse("5A1B2C3D-0000-4000-8000-00000000000A")};
    p.pendingRecipientInput = ProtectedLocalDraftRecipientInput{"car", "", ""};
    return p;
}

LazyLocalFileKey freshKey() { return LazyLocalFileKey(varek::foundation::SecureRandom::bytes(32)); }

std::optional<ProtectedLocalDraftPayloadError> errorOf(const std::function<void()>& work) {
    try {
        work();
    } catch (const ProtectedLocalDraftPayloadError& error) {
        return error;
    }
    return std::nullopt;
}

} // namespace

TEST(ProtectedLocalDraftPayloadTests, JsonLeavesOutAbsentOptionalsAndReadsBackEqual) {
    ProtectedLocalDraftPayload bare;
    bare.to = {{std::nullopt, "ann@example.com"}};
    const auto encoded = bare.encoded();
    EXPECT_EQ(encoded, R"({"bcc":[],"body":"","cc":[],"composeFormat":"Plain Text","isHTML":false,)"
                       R"("references":[],"subject":"","to":[{"address":"ann@example.com"}],"version":2})");
    EXPECT_EQ(ProtectedLocalDraftPayload::decode(encoded), bare);
    EXPECT_EQ(ProtectedLocalDraftPayload::decode(payload().encoded()), payload());

    EXPECT_ANY_THROW(ProtectedLocalDraftPayload::decode(R"({"version":2,"subject":"","body":"","isHTML":false,)"
                                                        R"("composeFormat":"Plain Text","to":[],"cc":[],"bcc":[]})"))
        << "references must be present";
    EXPECT_ANY_THROW(ProtectedLocalDraftPayload::decode(R"({"bcc":[],"body":"","cc":[],"composeFormat":"plain",)"
                                                        R"("isHTML":false,"references":[],"subject":"","to":[],)"
                                                        R"("version":2})"));
}

TEST(ProtectedLocalDraftPayloadTests, ValidationRefusesVersionsRevisionsAndDisagreeingState) {
    struct Row {
        const char* name;
        std::function<void(ProtectedLocalDraftPayload&)> change;
        std::optional<Case> expected;
        std::int64_t version = 0;
    };
    const std::vector<Row> rows = {
        {"as built", [](auto&) {}, std::nullopt},
        {"version 1", [](auto& p) { p.version = 1; }, Case::unsupportedVersion, 1},
        {"version 3", [](auto& p) { p.version = 3; }, Case::unsupportedVersion, 3},
        {"revision 0", [](auto& p) { p.localContentRevision = 0; }, Case::verificationFailed},
        {"no revision", [](auto& p) { p.localContentRevision.reset(); }, std::nullopt},
        {"synced -1", [](auto& p) { p.lastRemoteSyncedLocalContentRevision = -1; }, Case::verificationFailed},
        {"synced above local", [](auto& p) { p.lastRemoteSyncedLocalContentRevision = 9; }, std::nullopt},
        {"format differs", [](auto& p) { p.securityState->composeFormatRaw = "Markdown"; }, Case::verificationFailed},
        {"HTML differs", [](auto& p) { p.securityState->isHTML = false; }, Case::verificationFailed},
        {"mode in capitals", [](auto& p) { p.securityState->encryptionModeRaw = "PGP"; }, Case::verificationFailed},
        {"no mode", [](auto& p) { p.securityState->encryptionModeRaw.reset(); }, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto p = payload();
        row.change(p);
        const auto error = errorOf([&] { p.validate(); });
        ASSERT_EQ(error.has_value(), row.expected.has_value());
        if (error) {
            EXPECT_EQ(*error, ProtectedLocalDraftPayloadError(*row.expected, row.version));
        }
    }
}

TEST(ProtectedLocalDraftPayloadTests, SealedBytesOpenOnlyForTheirDraftAndAccount) {
    auto key = freshKey();
    const auto draft = Uuid::random(), account = Uuid::random();
    EXPECT_EQ(ProtectedLocalDraftPayload::associatedData(draft, account).size(), 109u);

    const auto first = payload().sealVerified(draft, account, key);
    const auto second = payload().seal(draft, account, key);
    EXPECT_NE(first, second);
    EXPECT_EQ(ProtectedLocalDraftPayload::open(first, draft, account, key), payload());
    EXPECT_EQ(ProtectedLocalDraftPayload::open(second, draft, account, key), payload());

    auto damaged = first;
    damaged[20] ^= 1;
    auto otherKey = freshKey();
    for (const auto& attempt : std::vector<std::function<void()>>{
             [&] { ProtectedLocalDraftPayload::open(first, Uuid::random(), account, key); },
             [&] { ProtectedLocalDraftPayload::open(first, draft, Uuid::random(), key); },
             [&] { ProtectedLocalDraftPayload::open(first, draft, account, otherKey); },
             [&] { ProtectedLocalDraftPayload::open(damaged, draft, account, key); },
             [&] {
                 ProtectedLocalDraftPayload::open({1, 2, 3}, draft, account, key);
             },
         }) {
        EXPECT_EQ(errorOf(attempt), ProtectedLocalDraftPayloadError(Case::verificationFailed));
    }

    auto future = payload();
    future.version = 3;
    const auto sealed = future.seal(draft, account, key);
    EXPECT_EQ(errorOf([&] { ProtectedLocalDraftPayload::open(sealed, draft, account, key); }),
              ProtectedLocalDraftPayloadError(Case::unsupportedVersion, 3));
}

TEST(ProtectedLocalDraftPayloadTests, EveryCaseHasItsOwnText) {
    const std::vector<std::pair<Case, std::string>> texts = {
        {Case::unsupportedVersion, "This draft was created by an unsupported Varek version."},
        {Case::notLocalDraft, "Only local editable drafts can use protected draft storage."},
        {Case::missingOwner, "The protected draft is no longer associated with an account."},
        {Case::missingPayload, "The protected draft content is missing."},
        {Case::verificationFailed, "The protected draft could not be verified and was not opened."},
        {Case::migrationRequiresMainThread, "The protected-draft migration could not run in a safe database context."},
    };
    for (const auto& [kind, text] : texts) {
        EXPECT_EQ(ProtectedLocalDraftPayloadError(kind, 7).errorDescription(), text);
    }
    EXPECT_NE(ProtectedLocalDraftPayloadError(Case::unsupportedVersion, 1),
              ProtectedLocalDraftPayloadError(Case::unsupportedVersion, 3));
    EXPECT_EQ(
        varek::store::ProtectedMessagePayloadError(varek::store::ProtectedMessagePayloadError::Case::missingPayload)
            .errorDescription(),
        "The protected queued-message data is missing.");
}
