// The pure steps of body fetches and mutations: part roles, charset
// decoding, COPYUID mappings, failure classes and Message-ID normal form.
#include "ostrel/imap/types/IMAPError.h"
#include "ostrel/mime/Charset.h"
#include "varek/foundation/VarekError.h"
#include "varek/services/imap/IMAPMessageBody.h"
#include "varek/services/imap/IMAPMutationOutcomes.h"

#include <gtest/gtest.h>

using namespace varek::services;
using ostrel::imap::MessagePart;

namespace {

MessagePart part(std::string contentType, std::optional<std::string> disposition = std::nullopt,
                 std::optional<std::string> filename = std::nullopt) {
    MessagePart result;
    result.section.numbers = {1, 2};
    result.contentType = std::move(contentType);
    result.disposition = std::move(disposition);
    result.filename = std::move(filename);
    return result;
}

std::string encoded(std::string_view charset, std::string_view utf8) {
    return *ostrel::mime::TextEncoding::named(charset)->encode(utf8);
}

TEST(ImapBodyParts, RolesFollowDispositionNameAndType) {
    struct Case {
        MessagePart part;
        MIMEPartRole role;
    };
    const std::vector<Case> cases{
        {part("multipart/alternative", "attachment"), MIMEPartRole::multipart},
        {part("text/plain", " AttachMent ; size=3"), MIMEPartRole::attachment},
        {part("text/plain", std::nullopt, "notes.txt"), MIMEPartRole::attachment},
        {part("text/plain", std::nullopt, " \n"), MIMEPartRole::plainText},
        {part("TEXT/PLAIN; charset=utf-8", "inline"), MIMEPartRole::plainText},
        {part("text/html"), MIMEPartRole::html},
        {part(""), MIMEPartRole::plainText},
        {part("image/png", "inline"), MIMEPartRole::attachment},
        {part("text/calendar"), MIMEPartRole::attachment},
    };
    for (const auto& [input, role] : cases) {
        EXPECT_EQ(messagebody::classifyPart(input), role) << input.contentType;
    }
}

TEST(ImapBodyParts, OctetStreamIsFetchedOnlyBesidePGPEncryption) {
    const auto octets = part("application/octet-stream");
    EXPECT_FALSE(messagebody::isFetchable(octets, false));
    EXPECT_TRUE(messagebody::isFetchable(octets, true));
    EXPECT_TRUE(messagebody::hasPGPEncryptedPart({part("text/plain"), part("Application/PGP-Encrypted")}));
    for (const auto* type :
         {"application/pgp-signature", "application/pkcs7-mime", "application/x-pkcs7-signature", "text/html"}) {
        EXPECT_TRUE(messagebody::isFetchable(part(type), false)) << type;
    }
    EXPECT_FALSE(messagebody::isFetchable(part("image/png"), true));
    EXPECT_FALSE(messagebody::isFetchable(part("text/plain", "attachment"), false));
}

TEST(ImapBodyParts, GeneratedAttachmentNamesAndSizes) {
    auto image = part("image/png");
    image.encodedSize = -5;
    auto info = messagebody::attachmentInfo(image);
    EXPECT_EQ(info.filename, "part_1_2.png");
    EXPECT_EQ(info.partId, "1.2");
    EXPECT_EQ(info.size, 0);
    auto named = part("application/pdf", "attachment", std::string(200, 'a') + ".pdf");
    named.encodedSize = 42;
    info = messagebody::attachmentInfo(named);
    EXPECT_EQ(info.filename, *named.filename) << "a real name is kept whole";
    EXPECT_EQ(info.size, 42);
    auto unnamedLong = part("application/pdf", "attachment", std::nullopt);
    unnamedLong.section.numbers = std::vector<std::int64_t>(120, 1);
    EXPECT_LE(messagebody::attachmentInfo(unnamedLong).filename.size(), generatedAttachmentNameLimit);
}

TEST(ImapBodyParts, CharsetParameterIsLoweredUnquotedAndExact) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"text/plain; charset=\"UTF-8\"", "utf-8"},
        {"TEXT/PLAIN; CHARSET=ISO-8859-1", "iso-8859-1"},
        {"text/plain; charset = utf-8", std::nullopt},
        {"text/plain;\tcharset='koi8-r'; format=flowed", "koi8-r"},
        {"text/plain", std::nullopt},
        {"text/plain; charset=", ""},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(messagebody::charsetParameter(value), expected) << value;
}

TEST(ImapBodyParts, DecodesDeclaredCharsetsThenFallsBack) {
    struct Case {
        std::string bytes;
        std::optional<std::string> charset;
        std::string text;
    };
    const std::vector<Case> cases{
        {"caf\xc3\xa9", "utf-8", "café"},
        {"caf\xe9", "utf-8", "café"}, // invalid UTF-8: read as Latin 1, not dropped
        {"caf\xe9", "latin1", "café"},
        {"caf\xc3\xa9", "iso-8859-15", "café"},
        {"plain", std::nullopt, "plain"},
        {"", "utf-8", ""},
        {encoded("ISO-2022-JP", "こんにちは"), "iso-2022-jp", "こんにちは"},
        {encoded("GB18030", "你好世界"), "gb18030", "你好世界"},
        {encoded("windows-1251", "Привет"), "windows-1251", "Привет"},
        {encoded("windows-1252", "€ “quoted”"), "cp1252", "€ “quoted”"},
        {encoded("UTF-16LE", "wide"), "utf-16le", "wide"},
        {"caf\xe9", "x-no-such-charset", "café"},
    };
    for (const auto& [bytes, charset, text] : cases) {
        EXPECT_EQ(messagebody::decodeText(bytes, charset), text) << charset.value_or("(none)");
    }
}

TEST(ImapBodyParts, QuotedPrintableTextIsNotDecodedTwice) {
    auto latin = part("text/plain; charset=iso-8859-1");
    latin.encoding = "quoted-printable";
    latin.data = "Caf=E9 cr=E8me";
    EXPECT_EQ(messagebody::bodyText(latin), "Café crème");
}

TEST(ImapBodyParts, SizeLimitCountsBytesPastTheCap) {
    EXPECT_NO_THROW(messagebody::checkSizeLimit(messageContentLimitBytes, messageContentLimitBytes, "Raw message"));
    try {
        messagebody::checkSizeLimit(messageContentLimitBytes + 1, messageContentLimitBytes, "Raw message");
        FAIL();
    } catch (const varek::foundation::VarekError& error) {
        EXPECT_EQ(error.code(), varek::foundation::VarekError::Code::fetchFailed);
        EXPECT_EQ(error.context(), "Raw message exceeds size limit");
    }
}

TEST(ImapMutationOutcomes, MappingsCoverEveryRequestedUIDOrNone) {
    using ostrel::imap::CopyResult;
    CopyResult result{77, {{10, 12}}, {{500, 501}, {900, 900}}};
    EXPECT_EQ(uidMappings({10, 11, 12}, result), (std::vector<IMAPUIDMapping>{{10, 500}, {11, 501}, {12, 900}}));
    EXPECT_TRUE(uidMappings({10, 11, 13}, result).empty()) << "partial answers map nothing";
    CopyResult reversed{77, {{5, 3}, {10, 12}}, {{500, 502}}};
    EXPECT_TRUE(uidMappings({10}, reversed).empty()) << "a reversed range ends the walk";
    EXPECT_TRUE(uidMappings({1}, CopyResult{}).empty());
    EXPECT_EQ(cleanedUIDs({9, 0, 4, 9}), (std::vector<std::uint32_t>{4, 9}));
}

TEST(ImapMutationOutcomes, FailuresAreRefusedOrUnknownNeverGuessed) {
    using ostrel::imap::IMAPError;
    using ostrel::imap::IMAPMutationCommandError;
    using Case = IMAPMessageMutationError::Case;
    const auto classOf = [](auto error) {
        return classifyMutationFailure(std::make_exception_ptr(error), IMAPMessageMutationCommand::copy);
    };
    EXPECT_EQ(classOf(IMAPMutationCommandError(IMAPMutationCommandError::Case::outcomeUnknown, "lost")).kind(),
              Case::responseUnknown);
    EXPECT_EQ(classOf(IMAPMutationCommandError(IMAPMutationCommandError::Case::definitivelyRejected, "NO")),
              IMAPMessageMutationError::definitivelyRejected(IMAPMessageMutationCommand::copy, "NO"));
    EXPECT_EQ(classOf(IMAPError(IMAPError::Case::sessionReset)).kind(), Case::definitivelyRejected);
    EXPECT_EQ(classOf(IMAPError(IMAPError::Case::storeFailed, "x")).kind(), Case::responseUnknown);
    EXPECT_EQ(classOf(varek::foundation::VarekError(varek::foundation::VarekError::Domain::network,
                                                    varek::foundation::VarekError::Code::timeout, "IMAP UID COPY"))
                  .kind(),
              Case::responseUnknown);
    EXPECT_EQ(classOf(IMAPMessageMutationError::mailboxEpochChanged()),
              IMAPMessageMutationError::mailboxEpochChanged());
    EXPECT_NE(IMAPMessageMutationError::definitivelyRejected(IMAPMessageMutationCommand::copy, "m"),
              IMAPMessageMutationError::definitivelyRejected(IMAPMessageMutationCommand::nativeMove, "m"));
}

TEST(ImapMutationOutcomes, MessageIDNormalForm) {
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases{
        {"  <ABC@Example.TEST> ", "abc@example.test"},
        {"<>", std::nullopt},
        {"<abc", "<abc"},
        {"abc>", "abc>"},
        {"<<a@b>>", "<a@b>"},
        {" \r\n", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(normalizedMessageID(input), expected);
}

} // namespace
