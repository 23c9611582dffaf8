#include "openpgp/bridge/WireBase64.h"

#include "openpgp/Armor.h"
#include "openpgp/Error.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <string_view>

using namespace openpgp;
using namespace openpgp::bridge;

namespace {

std::string encoded(ByteView bytes) {
    std::string text(base64Length(bytes.size()), '?');
    writeBase64(bytes, text.data());
    return text;
}

std::optional<Bytes> decoded(std::string_view text) {
    SecureBuffer out;
    if (!readBase64(text, out)) {
        EXPECT_TRUE(out.empty()) << text;
        return std::nullopt;
    }
    return Bytes(out.data(), out.data() + out.size());
}

std::optional<Bytes> libraryDecoded(std::string_view text) {
    try {
        const SecureBuffer out = base64Decode(text);
        return Bytes(out.data(), out.data() + out.size());
    } catch (const Error&) {
        return std::nullopt;
    }
}

} // namespace

// Every length up to a few quads, so each tail (none, one and two bytes)
// meets both a first and a later quad, and all byte values pass.
TEST(WireBase64Tests, AgreesWithTheLibraryOnEveryTail) {
    std::mt19937 random(7);
    for (std::size_t size = 0; size <= 260; ++size) {
        Bytes bytes(size);
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = size == 256 ? std::uint8_t(i) : std::uint8_t(random());
        const std::string text = encoded(bytes);
        ASSERT_EQ(text, base64Encode(bytes)) << size;
        ASSERT_EQ(decoded(text), bytes) << size;
    }
}

TEST(WireBase64Tests, RejectsWhatTheLibraryRejects) {
    using namespace std::string_view_literals;
    const std::string_view cases[] = {
        "Zg"sv,
        "Zg="sv,
        "Z==="sv,
        "===="sv,
        "Zg=A"sv,
        "Zh=="sv,
        "Zm9="sv,
        "Zm9v\n"sv,
        "Zm9 v"sv,
        "Zm9-"sv,
        "Zm9_"sv,
        "=Zm9"sv,
        "Zg==Zg=="sv,
        "Zm=vYmFy"sv,
        "Zm9vY\x80"
        "Fy"sv,
        "Zm9vYmFy\0\0\0\0"sv,
        "Zm9vYmE="sv,
        "Zm8="sv,
        "Zg=="sv,
        ""sv,
    };
    for (const auto text : cases)
        EXPECT_EQ(decoded(text), libraryDecoded(text)) << text;
    // A bad character in an early quad is caught although the last is sound.
    std::string long_(4000, 'A');
    long_[17] = '*';
    EXPECT_EQ(decoded(long_), std::nullopt);
    EXPECT_EQ(decoded(std::string(4000, 'A'))->size(), 3000u);
}
