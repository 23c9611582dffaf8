#include "varek/model/threading/ConversationIdentity.h"

#include <gtest/gtest.h>

using namespace varek::model;

namespace {

std::vector<std::string> identifiers(std::optional<std::string> messageId, std::optional<std::string> inReplyTo = {},
                                     std::vector<std::string> references = {}) {
    auto identity = computeConversationIdentity(messageId, inReplyTo, references);
    return identity ? identity->identifiers : std::vector<std::string>{"<none>"};
}

} // namespace

TEST(ConversationIdentity, TokensAndNormalization) {
    struct Case {
        std::string value;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"  <ABC@Example.COM>  ", {"abc@example.com"}},
        {"<a@x> <b@x>", {"a@x", "b@x"}},
        {"a@x,b@x", {"a@x", "b@x"}},
        {"word <rest", {"rest", "word"}},
        {"<a@x> <unfinished", {"a@x"}},
        {"", {}},
        {" , ", {}},
        {"<>", {"<none>"}},
        {"< >", {"<none>"}},
        {"<ÄÖ@X>", {"äö@x"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(identifiers(std::nullopt, std::nullopt, {c.value}), c.expected) << c.value;

    EXPECT_EQ(normalizedMessageID(std::string(" <  >")), std::nullopt);
    EXPECT_EQ(normalizedMessageID(std::nullopt), std::nullopt);

    int seen = 0;
    EXPECT_FALSE(forEachIdentifierToken("<a> <b> <c>", [&](std::string_view) { return ++seen < 2; }));
    EXPECT_EQ(seen, 2);
}

TEST(ConversationIdentity, LimitsAndControlCharacters) {
    EXPECT_EQ(identifiers(std::nullopt, std::nullopt, {"<a@x>\t"}), std::vector<std::string>{"<none>"});
    EXPECT_EQ(identifiers(std::string("<a\u200B@x>")), std::vector<std::string>{"<none>"});

    std::vector<std::string> references(2048, "<a@x>");
    EXPECT_EQ(identifiers(std::nullopt, std::nullopt, references), std::vector<std::string>{"a@x"});
    references.push_back("<a@x>");
    EXPECT_EQ(identifiers(std::nullopt, std::nullopt, references), std::vector<std::string>{"<none>"});

    // 262144 raw bytes in total pass; one more byte fails.
    // (Text after the last bracketed token is ignored, so blanks pad.)
    std::string padded = "<a@x>" + std::string(262144 - 5 - 5, ' ');
    EXPECT_TRUE(computeConversationIdentity(padded, std::string("<b@x>"), {}));
    EXPECT_FALSE(computeConversationIdentity(padded + " ", std::string("<b@x>"), {}));

    std::string longest = "<" + std::string(998, 'x') + ">";
    EXPECT_TRUE(computeConversationIdentity(longest, std::nullopt, {}));
    EXPECT_FALSE(computeConversationIdentity("<" + std::string(999, 'x') + ">", std::nullopt, {}));

    std::vector<std::string> many;
    for (int i = 0; i < 2049; ++i)
        many.push_back("<" + std::to_string(i) + "@x>");
    EXPECT_FALSE(computeConversationIdentity(std::nullopt, std::nullopt, many));
    many.pop_back();
    EXPECT_TRUE(computeConversationIdentity(std::nullopt, std::nullopt, many));
}

TEST(ConversationIdentity, DigestIsStableAndOrderFree) {
    auto empty = computeConversationIdentity(std::nullopt, std::nullopt, {});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->identifiers.empty());
    EXPECT_EQ(empty->digest.size(), 64u);

    auto a = computeConversationIdentity(std::string("<m@x>"), std::string("<p@x>"), {"<r@x>", "<m@x>"});
    auto b = computeConversationIdentity(std::string("<R@X>"), std::nullopt, {"<p@x> <m@x>"});
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->identifiers, (std::vector<std::string>{"m@x", "p@x", "r@x"}));
    EXPECT_EQ(a->digest, b->digest);
    EXPECT_NE(a->digest, empty->digest);

    std::string fingerprint = conversationFingerprint("0A1B2C3D-0000-4000-8000-00000000000F", a->digest);
    EXPECT_EQ(fingerprint.size(), 101u);
    EXPECT_EQ(fingerprint.substr(0, 37), "0a1b2c3d-0000-4000-8000-00000000000f:");
}
