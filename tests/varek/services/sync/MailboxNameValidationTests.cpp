#include "varek/services/sync/MailboxNameValidation.h"

#include "varek/services/sync/MailboxLifecycleError.h"

#include <gtest/gtest.h>

#include <optional>

using namespace varek::services;

namespace {

std::optional<std::string> validated(std::string_view name, std::string_view delimiter) {
    try {
        return validatedMailboxName(name, delimiter);
    } catch (const MailboxLifecycleError& error) {
        EXPECT_EQ(error.kind(), MailboxLifecycleError::Case::invalidName);
        EXPECT_STREQ(error.what(), "Enter a mailbox name without hierarchy separators or control characters.");
        return std::nullopt;
    }
}

TEST(MailboxNameValidation, TrimsTheNameAndRefusesEmptyControlAndSeparatorNames) {
    const std::vector<std::tuple<std::string, std::string, std::optional<std::string>>> cases = {
        {"  Reports\n", ".", "Reports"},
        {"   \t\n", "/", std::nullopt},
        {"", "/", std::nullopt},
        {"Tab\there", "/", std::nullopt},
        {"Zero\u200bwidth", "/", std::nullopt}, // a format character
        {"a/b", "/", std::nullopt},
        {"a/b", "", "a/b"},
        {"Work.Plans", ".", std::nullopt},
        {"Work.Plans", "/", "Work.Plans"},
        {"Caf\u00e9", "/", "Caf\u00e9"},
    };
    for (const auto& [name, delimiter, expected] : cases)
        EXPECT_EQ(validated(name, delimiter), expected) << name << " with " << delimiter;
}

} // namespace
