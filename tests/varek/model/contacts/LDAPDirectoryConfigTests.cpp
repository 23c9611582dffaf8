#include "varek/model/contacts/LDAPDirectoryConfig.h"

#include "../ModelStoreFixture.h"

#include <algorithm>
#include <cctype>

using namespace varek;
using namespace varek::model;

namespace {

using LDAPDirectoryConfigTest = model::testing::ModelStoreFixture;

TEST_F(LDAPDirectoryConfigTest, NewDirectoryTakesTrimmedEntriesAndTheHostForAnEmptyName) {
    struct Case {
        std::string name, host, baseDN;
        std::string expectedName;
    };
    for (const Case& c :
         {Case{"", " ldap.example.com\n", "dc=example,dc=com\n", "ldap.example.com"},
          Case{" \t\n", "ldap.example.com", " dc=example,dc=com ", "ldap.example.com"},
          Case{"  Company Directory \n", "\tldap.example.com", "dc=example,dc=com", "Company Directory"}}) {
        auto directory = LDAPDirectoryConfig::insertNew(context(), {c.name, c.host, 636, c.baseDN, true});
        EXPECT_EQ(directory.name(), c.expectedName) << c.name;
        EXPECT_EQ(directory.host(), "ldap.example.com") << c.host;
        EXPECT_EQ(directory.baseDN(), "dc=example,dc=com") << c.baseDN;
        EXPECT_TRUE(directory.useSSL());
    }
    context().save();
}

TEST_F(LDAPDirectoryConfigTest, NewDirectoryStartsWithTheEditorDefaultsAndSurvivesASave) {
    auto directory = LDAPDirectoryConfig::insertNew(context(), {"Corp", "ldap.example.com", 389, "dc=example", false});
    store::Uuid id = directory.id();
    context().save();

    auto reader = store_->newContext({});
    auto rows = reader->fetch(
        store::FetchRequest(std::string(LDAPDirectoryConfig::entityName), store::Predicate::equal("id", id)));
    ASSERT_EQ(rows.size(), 1u);
    LDAPDirectoryConfig stored(*rows.front());
    EXPECT_EQ(stored.port(), 389);
    EXPECT_FALSE(stored.useSSL());
    EXPECT_FALSE(stored.bindDN());
    EXPECT_EQ(stored.searchFilter(), "(mail=%@)");
    EXPECT_EQ(stored.searchScopeRaw(), "subtree");
    EXPECT_TRUE(stored.isEnabled());
    EXPECT_EQ(stored.maxResults(), 500);
    EXPECT_EQ(stored.refreshIntervalMinutes(), 60);
    EXPECT_FALSE(stored.lastSyncedAt());
    EXPECT_EQ(
        (std::vector<std::string>{stored.emailAttribute(), stored.givenNameAttribute(), stored.familyNameAttribute(),
                                  stored.displayNameAttribute(), stored.organizationAttribute(),
                                  stored.departmentAttribute(), stored.titleAttribute(), stored.phoneAttribute()}),
        (std::vector<std::string>{"mail", "givenName", "sn", "displayName", "o", "ou", "title", "telephoneNumber"}));
}

TEST_F(LDAPDirectoryConfigTest, StoredScopeParsesExactlyAndTheEditorFallsBackToSubtree) {
    struct Case {
        const char* raw;
        std::optional<LDAPSearchScope> scope;
        LDAPSearchScope effective;
    };
    auto directory = LDAPDirectoryConfig::insertNew(context(), {"", "ldap.example.com", 389, "dc=example", false});
    for (const Case& c :
         {Case{"base", LDAPSearchScope::base, LDAPSearchScope::base},
          Case{"oneLevel", LDAPSearchScope::oneLevel, LDAPSearchScope::oneLevel},
          Case{"subtree", LDAPSearchScope::subtree, LDAPSearchScope::subtree},
          Case{"one_level", std::nullopt, LDAPSearchScope::subtree},
          Case{"OneLevel", std::nullopt, LDAPSearchScope::subtree}, Case{"", std::nullopt, LDAPSearchScope::subtree}}) {
        directory.setSearchScopeRaw(c.raw);
        EXPECT_EQ(directory.searchScope(), c.scope) << c.raw;
        EXPECT_EQ(directory.effectiveSearchScope(), c.effective) << c.raw;
    }
    std::vector<std::string> names;
    for (LDAPSearchScope scope : allLDAPSearchScopes)
        names.push_back(displayName(scope));
    EXPECT_EQ(names, (std::vector<std::string>{"Base", "One Level", "Subtree"}));
}

TEST_F(LDAPDirectoryConfigTest, TheStoredRowHasNoPlaceForASecret) {
    // The bind password belongs in the keychain, keyed by the directory's id.
    for (const auto& attribute : context().model().entity("LDAPDirectoryConfig")->attributes) {
        std::string name = attribute.name;
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        EXPECT_EQ(name.find("password"), std::string::npos) << attribute.name;
        EXPECT_EQ(name.find("secret"), std::string::npos) << attribute.name;
    }
}

} // namespace
