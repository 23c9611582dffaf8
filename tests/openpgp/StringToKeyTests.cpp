// String-to-key derivations checked against gpg: a passphrase-only message
// carries no encrypted session key, so the derived key is the session key
// that gpg reports.
#include "PeerTools.h"
#include "TestSupport.h"

#include "openpgp/ByteReader.h"
#include "openpgp/Packet.h"
#include "openpgp/StringToKey.h"

#include <gtest/gtest.h>

#include <fstream>

namespace openpgp {
namespace {

TEST(StringToKey, DerivesTheKeysGpgDerives) {
    if (!test::haveTool("gpg")) {
        GTEST_SKIP() << "gpg is not installed";
    }
    test::TemporaryHome home;
    std::ofstream(home.file("message.txt")) << "s2k\n";
    struct Case {
        const char* options;
        StringToKey::Type type;
        HashAlgorithm hash;
        std::size_t keySize;
    } cases[] = {
        {"--s2k-mode 0 --s2k-digest-algo SHA256 --cipher-algo AES256", StringToKey::Type::simple,
         HashAlgorithm::sha256, 32},
        {"--s2k-mode 1 --s2k-digest-algo SHA1 --cipher-algo AES128", StringToKey::Type::salted, HashAlgorithm::sha1,
         16},
        // A SHA-1 digest is shorter than an AES-256 key: two hash contexts.
        {"--s2k-mode 3 --s2k-digest-algo SHA1 --s2k-count 65536 --cipher-algo AES256",
         StringToKey::Type::iteratedSalted, HashAlgorithm::sha1, 32},
        {"--s2k-mode 3 --s2k-digest-algo SHA512 --s2k-count 3014656 --cipher-algo AES192",
         StringToKey::Type::iteratedSalted, HashAlgorithm::sha512, 24},
    };
    const std::string passphrase = "a s2k passphrase";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        std::string encrypted = home.file("message.gpg");
        auto made = test::runCommand(home.gpg(std::string(c.options) + " --output '" + encrypted + "' --symmetric '" +
                                                  home.file("message.txt") + "'",
                                              passphrase));
        ASSERT_EQ(made.status, 0) << made.output;
        auto shown = test::runCommand(home.gpg("--show-session-key --decrypt '" + encrypted + "'", passphrase));
        std::size_t at = shown.output.find("session key: '");
        ASSERT_NE(at, std::string::npos) << shown.output;
        std::size_t colon = shown.output.find(':', at + 14);
        std::string hex = shown.output.substr(colon + 1, shown.output.find('\'', colon) - colon - 1);

        std::vector<Packet> packets = parsePackets(test::bytesOf(test::readText(encrypted)));
        ASSERT_EQ(packets.at(0).tag, PacketTag::symmetricKeyEncryptedSessionKey);
        ByteReader reader(packets[0].body);
        ASSERT_EQ(reader.byte(), 4);
        reader.byte(); // cipher
        StringToKey s2k = StringToKey::read(reader);
        EXPECT_EQ(s2k.type, c.type);
        EXPECT_EQ(s2k.hash, c.hash);
        SecureBuffer key = s2k.deriveKey(view(passphrase), c.keySize);
        EXPECT_TRUE(constantTimeEqual(key, test::fromHex(hex))) << hex;
    }
}

} // namespace
} // namespace openpgp
