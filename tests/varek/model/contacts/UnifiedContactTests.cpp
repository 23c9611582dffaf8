#include "varek/model/contacts/UnifiedContact.h"

#include "varek/model/contacts/ContactSourceRecord.h"

#include "../ModelStoreFixture.h"

using namespace varek;
using namespace varek::model;

namespace {

class UnifiedContactTest : public model::testing::ModelStoreFixture {
protected:
    UnifiedContact makeContact() {
        auto contact = UnifiedContact::insert(context());
        contact.setDisplayName("Ada Lovelace");
        contact.setGivenName("Ada");
        contact.setFamilyName("Lovelace");
        contact.setCreatedAt(store::now());
        contact.setUpdatedAt(store::now());
        return contact;
    }

    std::int64_t recordCount() {
        return context().count(store::FetchRequest(std::string(ContactSourceRecord::entityName)));
    }
};

TEST_F(UnifiedContactTest, InsertedRecordKeepsAbsentValuesAbsent) {
    auto record = ContactSourceRecord::insert(context(), {ContactSourceType::ldap, "uid=ada", std::nullopt,
                                                          std::nullopt, std::string("Company"), true, std::nullopt});
    const store::Date synced = store::now() - std::chrono::hours(2);
    auto carddav = ContactSourceRecord::insert(context(), {ContactSourceType::carddav, "card-1", std::string("\"e1\""),
                                                           std::string("/ab/card-1.vcf"), std::nullopt, false, synced});
    EXPECT_NE(record.id(), carddav.id());
    context().save();

    auto reader = store_->newContext({});
    auto rows = reader->fetch(store::FetchRequest("ContactSourceRecord", store::Predicate::equal("id", record.id())));
    ASSERT_EQ(rows.size(), 1u);
    ContactSourceRecord stored(*rows.front());
    EXPECT_EQ(stored.sourceTypeRaw(), "ldap");
    EXPECT_EQ(stored.externalId(), "uid=ada");
    EXPECT_FALSE(stored.lastSyncedAt());
    EXPECT_FALSE(stored.etag());
    EXPECT_FALSE(stored.href());
    EXPECT_EQ(stored.sourceLabel(), "Company");
    EXPECT_FALSE(stored.contact());

    EXPECT_EQ(carddav.lastSyncedAt(), synced);
    EXPECT_EQ(carddav.etag(), "\"e1\"");
    EXPECT_FALSE(carddav.isReadOnly());
}

TEST_F(UnifiedContactTest, SourceTypesParseExactly) {
    struct Case {
        const char* raw;
        std::optional<ContactSourceType> type;
        const char* label;
    };
    for (const Case& c :
         {Case{"appleContacts", ContactSourceType::appleContacts, "Apple Contacts"},
          Case{"carddav", ContactSourceType::carddav, "CardDAV"}, Case{"ldap", ContactSourceType::ldap, "LDAP"},
          Case{"cardDAV", std::nullopt, ""}, Case{"LDAP", std::nullopt, ""}, Case{"", std::nullopt, ""}}) {
        EXPECT_EQ(contactSourceTypeFromRawValue(c.raw), c.type) << c.raw;
        if (c.type) {
            EXPECT_EQ(displayName(*c.type), c.label);
        }
    }
}

TEST_F(UnifiedContactTest, SourcesGoWithTheirContact) {
    auto contact = makeContact();
    std::vector<ContactSourceRecord> records;
    for (auto type : allContactSourceTypes) {
        ContactSourceRecord::Origin origin;
        origin.sourceType = type;
        origin.externalId = std::string(rawValue(type)) + "-id";
        records.push_back(ContactSourceRecord::insert(context(), origin));
        records.back().setContact(contact);
    }
    context().save();
    EXPECT_EQ(contact.sources().size(), 3u);

    context().deleteObject(records.front().object());
    context().save();
    EXPECT_EQ(contact.sources().size(), 2u);
    EXPECT_EQ(recordCount(), 2);

    context().deleteObject(contact.object());
    context().save();
    EXPECT_EQ(recordCount(), 0);
}

} // namespace
