#include "TestSupport.h"

#include "openpgp/Armor.h"
#include "openpgp/Error.h"
#include "openpgp/Packet.h"

#include <gtest/gtest.h>

namespace openpgp {
namespace {

using test::codeOf;

Bytes sample(std::size_t size) {
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i) {
        out[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    return out;
}

TEST(PacketParser, DefiniteAndPartialLengthsRoundTripAtEveryCut) {
    Bytes stream;
    writePacket(stream, PacketTag::userId, sample(10));      // one-octet length
    writePacket(stream, PacketTag::userId, sample(1000));    // two-octet length
    writePacket(stream, PacketTag::userId, sample(9000));    // five-octet length
    writePartialPacket(stream, PacketTag::literalData, sample(5000), 1024); // chunks and a short tail
    writePartialPacket(stream, PacketTag::literalData, sample(2048), 1024); // a tail of exactly one chunk

    std::vector<Packet> whole = parsePackets(stream);
    ASSERT_EQ(whole.size(), 5u);
    EXPECT_EQ(whole[2].body.size(), 9000u);
    EXPECT_TRUE(constantTimeEqual(whole[3].body, sample(5000)));
    EXPECT_TRUE(constantTimeEqual(whole[4].body, sample(2048)));

    // Fed in two pieces at assorted cuts, the parser waits and then yields the same packets.
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{1013}, std::size_t{10050},
                            stream.size() - 1}) {
        PacketParser parser;
        std::vector<Packet> packets;
        parser.feed(ByteView(stream).first(cut));
        while (auto packet = parser.next()) {
            packets.push_back(std::move(*packet));
        }
        parser.feed(ByteView(stream).subspan(cut));
        parser.finish();
        while (auto packet = parser.next()) {
            packets.push_back(std::move(*packet));
        }
        EXPECT_TRUE(parser.atEnd());
        ASSERT_EQ(packets.size(), whole.size()) << "cut at " << cut;
        for (std::size_t i = 0; i < packets.size(); ++i) {
            EXPECT_TRUE(constantTimeEqual(packets[i].body, whole[i].body)) << "cut at " << cut;
        }
    }
}

TEST(PacketParser, ReadsOldFormatHeaders) {
    Bytes stream = {0x88, 0x02, 0xAA, 0xBB,             // tag 2, one-octet length
                    0xB5, 0x00, 0x01, 0xCC,             // tag 13, two-octet length
                    0xB6, 0x00, 0x00, 0x00, 0x01, 0xDD, // tag 13, four-octet length
                    0xAF, 0x01, 0x02, 0x03};            // tag 11, indeterminate: to the end
    auto packets = parsePackets(stream);
    ASSERT_EQ(packets.size(), 4u);
    EXPECT_TRUE(packets[0].oldFormat);
    EXPECT_EQ(packets[0].tag, PacketTag::signature);
    EXPECT_EQ(packets[1].tag, PacketTag::userId);
    EXPECT_EQ(packets[2].body[0], 0xDD);
    EXPECT_EQ(packets[3].tag, PacketTag::literalData);
    EXPECT_EQ(packets[3].body.size(), 3u);
}

TEST(PacketParser, BadInputIsACleanError) {
    Limits small;
    small.maximumPacketLength = 4096;
    struct Case {
        const char* name;
        Bytes input;
        ErrorCode code;
    };
    Bytes partialKey = {0xC6, 0xE9}; // a key packet may not use a partial length
    partialKey.resize(2 + 512);
    Bytes shortChunk = {0xCB, 0xE1, 0x00, 0x00}; // first partial chunk of 2 bytes
    const Case cases[] = {
        {"no packet bit", {0x00, 0x01}, ErrorCode::malformed},
        {"reserved tag", {0xC0, 0x00}, ErrorCode::malformed},
        {"header cut short", {0xC6, 0xFF, 0x00}, ErrorCode::truncated},
        {"body cut short", {0xCD, 0x05, 'a', 'b'}, ErrorCode::truncated},
        {"huge five-octet length", {0xCD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, ErrorCode::limitExceeded},
        {"huge old-format length", {0xB6, 0x7F, 0xFF, 0xFF, 0xFF}, ErrorCode::limitExceeded},
        {"partial length on a key", partialKey, ErrorCode::malformed},
        {"partial chunk under 512", shortChunk, ErrorCode::malformed},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(codeOf([&] { parsePackets(c.input, small); }), c.code) << c.name;
    }
    // A length past the limit fails at once, not after waiting for the bytes.
    PacketParser parser(small);
    parser.feed(Bytes{0xCD, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(codeOf([&] { parser.next(); }), ErrorCode::limitExceeded);
}

TEST(Armor, RoundTripsWithAndWithoutChecksum) {
    Bytes data = sample(200);
    std::string withSum = armor(armorPublicKey, data, {{"Comment", "a note"}}, true);
    std::string withoutSum = armor(armorPublicKey, data, {}, false);
    EXPECT_TRUE(withSum.starts_with("-----BEGIN PGP PUBLIC KEY BLOCK-----\nComment: a note\n\n"));
    EXPECT_TRUE(withoutSum.starts_with("-----BEGIN PGP PUBLIC KEY BLOCK-----\n\n"));
    EXPECT_NE(withSum.find("\n="), std::string::npos);
    EXPECT_EQ(withoutSum.find("\n="), std::string::npos);
    for (const std::string& text : {withSum, withoutSum}) {
        ArmorBlock block = dearmor(test::bytesOf(text));
        EXPECT_EQ(block.type, "PGP PUBLIC KEY BLOCK");
        EXPECT_TRUE(constantTimeEqual(block.data, data));
    }
    EXPECT_EQ(dearmor(test::bytesOf(withSum)).headers.at(0).second, "a note");
    // Lines of at most 64 characters, as every reader accepts.
    std::size_t longest = 0, start = 0;
    for (std::size_t end; (end = withSum.find('\n', start)) != std::string::npos; start = end + 1) {
        longest = std::max(longest, end - start);
    }
    EXPECT_LE(longest, 64u);
    EXPECT_EQ(crc24(test::bytesOf("123456789")), 0x21CF02u);
}

TEST(Armor, BadArmorIsACleanError) {
    std::string good = armor(armorPublicKey, sample(100), {}, true);
    std::string badSum = good;
    badSum[badSum.find("\n=") + 2] = badSum[badSum.find("\n=") + 2] == 'A' ? 'B' : 'A';
    std::string badBase64 = good;
    badBase64[40] = '*';
    std::string noEnd = good.substr(0, good.find("-----END"));
    std::string wrongEnd = good;
    wrongEnd.replace(wrongEnd.find("END PGP PUBLIC"), 14, "END PGP MESSAG");
    struct Case {
        const char* name;
        std::string text;
        ErrorCode code;
    } cases[] = {
        {"checksum mismatch", badSum, ErrorCode::badChecksum},
        {"not base64", badBase64, ErrorCode::malformed},
        {"no end line", noEnd, ErrorCode::truncated},
        {"end of another type", wrongEnd, ErrorCode::malformed},
        {"no armor at all", "hello", ErrorCode::malformed},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(codeOf([&] { dearmor(test::bytesOf(c.text)); }), c.code) << c.name;
    }
    // CRLF line ends and trailing blanks are tolerated.
    std::string crlf;
    for (char ch : good) {
        if (ch == '\n') {
            crlf += " \r";
        }
        crlf += ch;
    }
    EXPECT_TRUE(constantTimeEqual(dearmor(test::bytesOf(crlf)).data, sample(100)));
}

TEST(Base64, StrictPaddedDecoding) {
    EXPECT_EQ(base64Encode(test::bytesOf("ab")), "YWI=");
    EXPECT_TRUE(constantTimeEqual(base64Decode("YWI="), test::bytesOf("ab")));
    for (const char* bad : {"YWI", "YW=I", "YWJ=", "Y===", "YWI=YWI=", "YW\nI="}) {
        EXPECT_THROW(base64Decode(bad), Error) << bad;
    }
}

} // namespace
} // namespace openpgp
