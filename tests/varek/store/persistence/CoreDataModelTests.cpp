#include "varek/store/persistence/CoreDataModel.h"

#include <gtest/gtest.h>

#include <set>

using namespace varek::store;

namespace {

const AttributeDescription& attr(const Model& model, const char* entity, const char* name) {
    const auto* e = model.entity(entity);
    EXPECT_NE(e, nullptr) << entity;
    const auto* a = e->attribute(name);
    EXPECT_NE(a, nullptr) << entity << "." << name;
    return *a;
}

std::size_t attributeCount(SchemaVersion version, const char* entity) {
    return CoreDataModel::buildModel(version)->entity(entity)->attributes.size();
}

} // namespace

TEST(SchemaVersionTests, RawValuesRoundTripExactly) {
    for (auto version : allSchemaVersions) {
        EXPECT_EQ(schemaVersionFromRawValue(rawValue(version)), version);
    }
    EXPECT_EQ(schemaVersionFromRawValue(""), std::nullopt);
    EXPECT_EQ(schemaVersionFromRawValue("v2-"), std::nullopt);
    EXPECT_EQ(schemaVersionFromRawValue("V7"), std::nullopt);
    EXPECT_EQ(schemaVersionFromRawValue("v2-94C815E"), std::nullopt);
    EXPECT_EQ(rawValue(SchemaVersion::v2MailImport), "v2-fc6694d");
    EXPECT_TRUE(isAtLeast(SchemaVersion::v4, SchemaVersion::v3));
    EXPECT_FALSE(isAtLeast(SchemaVersion::v2RuleExecutions, SchemaVersion::v3));
}

TEST(CoreDataModelTests, AttributeCountsGrowWithTheVersions) {
    EXPECT_EQ(attributeCount(SchemaVersion::v1, "Message"), 46u);
    EXPECT_EQ(attributeCount(SchemaVersion::v6, "Message"), 68u);
    EXPECT_EQ(attributeCount(SchemaVersion::v7, "Message"), 68u);
    EXPECT_EQ(attributeCount(SchemaVersion::v7, "Mailbox"), 15u);
    EXPECT_EQ(attributeCount(SchemaVersion::v8, "Mailbox"), 16u);
    EXPECT_EQ(attributeCount(SchemaVersion::v8, "Message"), 68u);
    EXPECT_EQ(attributeCount(SchemaVersion::v9, "Message"), 70u);
    EXPECT_EQ(attributeCount(SchemaVersion::v8, "MessageMutationReceipt"), 24u);
    EXPECT_EQ(attributeCount(SchemaVersion::v9, "MessageMutationReceipt"), 26u);
    EXPECT_EQ(attributeCount(SchemaVersion::v1, "EmailAccount"), 24u);
    EXPECT_EQ(attributeCount(SchemaVersion::v2MailImport, "EmailAccount"), 26u);
    EXPECT_EQ(attributeCount(SchemaVersion::v1, "OutboxItem"), 34u);
    EXPECT_EQ(attributeCount(SchemaVersion::v3, "OutboxItem"), 38u);
    EXPECT_EQ(attributeCount(SchemaVersion::v4, "OutboxItem"), 39u);

    const auto mailImport = CoreDataModel::buildModel(SchemaVersion::v2MailImport);
    const auto* message = mailImport->entity("Message");
    EXPECT_NE(message->attribute("importDeduplicationKey"), nullptr);
    EXPECT_EQ(message->attribute("listUnsubscribeHeader"), nullptr);
    EXPECT_EQ(message->attribute("remoteDraftGeneration"), nullptr);
    EXPECT_EQ(mailImport->entity("MailImportStagedRecord")->attribute("sourceFlagsRaw"), nullptr);
    // Before v2ListUnsubscribe checkpointID follows the relationship in build order.
    EXPECT_EQ(mailImport->entity("MailImportStagedRecord")->propertyOrder.back(), "checkpointID");
    EXPECT_EQ(CoreDataModel::sharedModel()->entity("MailImportStagedRecord")->propertyOrder[1], "checkpointID");
}

TEST(CoreDataModelTests, VersionIdentifiersAndFingerprintsTellEveryVersionApart) {
    EXPECT_TRUE(CoreDataModel::buildModel(SchemaVersion::v1)->versionIdentifiers.empty());
    EXPECT_EQ(CoreDataModel::buildModel(SchemaVersion::v2Preferences)->versionIdentifiers,
              std::vector<std::string>{"VarekV2"});
    EXPECT_EQ(CoreDataModel::buildModel(SchemaVersion::v5)->versionIdentifiers, std::vector<std::string>{"VarekV5"});
    std::set<std::map<std::string, std::string>> seen;
    for (auto version : allSchemaVersions) {
        EXPECT_TRUE(seen.insert(CoreDataModel::buildModel(version)->entityVersionHashes()).second) << rawValue(version);
    }
    // v3 differs from v2RuleExecutions only by the account's hash modifier.
    auto v2 = CoreDataModel::buildModel(SchemaVersion::v2RuleExecutions)->entityVersionHashes();
    auto v3 = CoreDataModel::buildModel(SchemaVersion::v3)->entityVersionHashes();
    ASSERT_EQ(v2.size(), v3.size());
    for (const auto& [name, hash] : v2) {
        EXPECT_EQ(hash == v3[name], name != "EmailAccount") << name;
    }
    EXPECT_EQ(CoreDataModel::buildModel(SchemaVersion::v7)->entity("EmailAccount")->versionHashModifier, "VarekV7");
    EXPECT_EQ(CoreDataModel::buildModel(SchemaVersion::v8)->entity("EmailAccount")->versionHashModifier, "VarekV8");
    EXPECT_EQ(CoreDataModel::buildModel(SchemaVersion::v9)->entity("EmailAccount")->versionHashModifier, "VarekV9");
    // Random UUID defaults do not change the fingerprints.
    EXPECT_EQ(CoreDataModel::buildModel(SchemaVersion::v1)->entityVersionHashes(),
              CoreDataModel::buildModel(SchemaVersion::v1)->entityVersionHashes());
}

TEST(CoreDataModelTests, RequiredUuidsHaveRandomDefaultsOnlyBeforeV4) {
    const auto a = CoreDataModel::buildModel(SchemaVersion::v3);
    const auto b = CoreDataModel::buildModel(SchemaVersion::v3);
    const Value& first = attr(*a, "Message", "id").defaultValue;
    ASSERT_TRUE(std::holds_alternative<Uuid>(first));
    EXPECT_NE(first, attr(*b, "Message", "id").defaultValue);
    EXPECT_TRUE(isNull(attr(*a, "OutboxItem", "senderIdentityID").defaultValue));
    for (auto version : {SchemaVersion::v4, SchemaVersion::v7}) {
        const auto model = CoreDataModel::buildModel(version);
        for (const auto& entity : model->entities()) {
            for (const auto& attribute : entity->attributes) {
                EXPECT_FALSE(std::holds_alternative<Uuid>(attribute.defaultValue))
                    << entity->name << "." << attribute.name;
            }
        }
    }
}

TEST(CoreDataModelTests, SharedAndMigrationModels) {
    EXPECT_EQ(CoreDataModel::model(currentSchemaVersion).get(), CoreDataModel::sharedModel().get());
    EXPECT_EQ(CoreDataModel::sharedModel()->entity("PGPKey")->className, "VarekPGPKey");
    const auto v5 = CoreDataModel::model(SchemaVersion::v5);
    EXPECT_NE(v5.get(), CoreDataModel::sharedModel().get());
    for (const auto& entity : v5->entities()) {
        EXPECT_EQ(entity->className, Model::genericClassName);
    }
    const auto v6 = CoreDataModel::buildModel(SchemaVersion::v6);
    EXPECT_EQ(v6->entity("PendingRuleEvaluation"), nullptr);
    EXPECT_EQ(v6->entity("Message")->relationship("pendingRuleEvaluation"), nullptr);
    EXPECT_NE(CoreDataModel::sharedModel()->entity("Message")->relationship("pendingRuleEvaluation"), nullptr);
    EXPECT_EQ(CoreDataModel::sharedModel()->entities().size(), 26u);
    EXPECT_EQ(CoreDataModel::sharedModel()->entities().front()->name, "EmailAccount");
    EXPECT_EQ(CoreDataModel::sharedModel()->entities().back()->name, "PendingRuleEvaluation");
}

// The v7 model against the stored-format tables: kinds, optionality, defaults.
TEST(CoreDataModelTests, V7AttributesMatchTheStoredFormat) {
    struct Row {
        const char* entity;
        const char* attribute;
        AttributeType type;
        bool optional;
        Value defaultValue;
        bool external;
    };
    const Row rows[] = {
        {"EmailAccount", "isEnabled", AttributeType::Boolean, false, true, false},
        {"EmailAccount", "useSSL", AttributeType::Boolean, false, {}, false},
        {"EmailIdentity", "sortOrder", AttributeType::Integer64, false, std::int64_t{100}, false},
        {"Message", "toAddresses", AttributeType::StringArray, false, StringList{}, false},
        {"Message", "remoteDraftGeneration", AttributeType::Integer64, false, std::int64_t{0}, false},
        {"Message", "conversationIdentityVersionRaw", AttributeType::Integer64, false, std::int64_t{0}, false},
        {"Message", "rawSourceData", AttributeType::Binary, true, {}, true},
        {"Message", "remoteDraftConflictData", AttributeType::Binary, true, {}, false},
        {"Message", "signatureVerified", AttributeType::Boolean, true, {}, false},
        {"OutboxItem", "statusRaw", AttributeType::String, false, std::string("pending"), false},
        {"OutboxItem", "protectedPayloadData", AttributeType::Binary, true, {}, true},
        {"OutboxItem", "accountId", AttributeType::Uuid, false, {}, false},
        {"RemoteDraftCleanup", "remoteStateRaw", AttributeType::String, false, std::string("pendingReconciliation"),
         false},
        {"PendingMessageMutation", "desiredState", AttributeType::Boolean, false, {}, false},
        {"MessageMutationReceipt", "destinationBaselineUIDsData", AttributeType::Binary, true, {}, false},
        {"SmartFolder", "rulesJSON", AttributeType::String, false, std::string("[]"), false},
        {"MessageTemplate", "body", AttributeType::String, false, std::string(""), false},
        {"LDAPDirectoryConfig", "maxResults", AttributeType::Integer64, false, std::int64_t{500}, false},
        {"PGPKey", "isPrivateKey", AttributeType::Boolean, false, {}, false},
        {"UnifiedContact", "avatarData", AttributeType::Binary, true, {}, false},
        {"MailImportStagedRecord", "rawSourceData", AttributeType::Binary, false, {}, true},
        {"MailImportStagedRecord", "rawSourceByteCount", AttributeType::Integer64, false, std::int64_t{0}, false},
        {"MailImportCheckpoint", "sourceBookmarkData", AttributeType::Binary, true, {}, false},
        {"PendingRuleEvaluation", "stateRaw", AttributeType::String, false, std::string("queued"), false},
        {"Mailbox", "serverName", AttributeType::String, true, {}, false},
        {"MessageMutationReceipt", "sourceMailboxServerName", AttributeType::String, true, {}, false},
        {"MessageMutationReceipt", "destinationMailboxServerName", AttributeType::String, true, {}, false},
        {"Message", "pendingSourceMailboxServerName", AttributeType::String, true, {}, false},
        {"Message", "pendingDestinationMailboxServerName", AttributeType::String, true, {}, false},
    };
    const auto& model = *CoreDataModel::sharedModel();
    for (const auto& row : rows) {
        const auto& a = attr(model, row.entity, row.attribute);
        EXPECT_EQ(a.type, row.type) << row.entity << "." << row.attribute;
        EXPECT_EQ(a.optional, row.optional) << row.entity << "." << row.attribute;
        EXPECT_EQ(a.defaultValue, row.defaultValue) << row.entity << "." << row.attribute;
        EXPECT_EQ(a.allowsExternalStorage, row.external) << row.entity << "." << row.attribute;
    }
    EXPECT_EQ(attr(model, "Message", "references").valueTransformerName, "StringArrayTransformer");
}

TEST(CoreDataModelTests, V7RelationshipsIndexesAndConstraints) {
    const auto& model = *CoreDataModel::sharedModel();
    struct Rel {
        const char* entity;
        const char* name;
        bool toMany;
        DeleteRule rule;
        const char* inverse;
    };
    const Rel rels[] = {
        {"EmailAccount", "mailboxes", true, DeleteRule::Cascade, "account"},
        {"Mailbox", "children", true, DeleteRule::Nullify, "parent"},
        {"Mailbox", "parent", false, DeleteRule::Nullify, "children"},
        {"Message", "pendingRuleEvaluation", false, DeleteRule::Cascade, "message"},
        {"PendingRuleEvaluation", "message", false, DeleteRule::Nullify, "pendingRuleEvaluation"},
        {"Message", "ruleExecutions", true, DeleteRule::Cascade, "message"},
        {"MessageRule", "executions", true, DeleteRule::Cascade, "rule"},
        {"UnifiedContact", "sources", true, DeleteRule::Cascade, "contact"},
        {"MailImportStagedRecord", "checkpoint", false, DeleteRule::Nullify, "stagedRecords"},
    };
    for (const auto& rel : rels) {
        const auto* r = model.entity(rel.entity)->relationship(rel.name);
        ASSERT_NE(r, nullptr) << rel.entity << "." << rel.name;
        EXPECT_EQ(r->toMany, rel.toMany) << rel.name;
        EXPECT_EQ(r->deleteRule, rel.rule) << rel.name;
        EXPECT_EQ(r->inverse, rel.inverse) << rel.name;
    }
    std::vector<std::string> messageIndexes;
    for (const auto& index : model.entity("Message")->indexes) {
        messageIndexes.push_back(index.name);
    }
    EXPECT_EQ(messageIndexes, (std::vector<std::string>{
                                  "MessageMailboxDateIndex", "MessageFlagsIndex", "MessageMailboxUIDIndex",
                                  "MessageMessageIDIndex", "MessageThreadIDIndex",
                                  "MessageConversationIdentityVersionIndex", "MessageImportDeduplicationKeyIndex",
                                  "MessageIdIndex", "MessagePendingActionIndex", "MessagePendingReadStateIndex",
                                  "MessageMailboxDateIDIndex"}));
    EXPECT_EQ(model.entity("Mailbox")->indexes.at(0).elements, (std::vector<std::string>{"account", "path"}));
    EXPECT_EQ(model.entity("PendingRuleEvaluation")->indexes.at(1).elements,
              (std::vector<std::string>{"accountID", "stateRaw", "nextAttemptAt"}));
    EXPECT_TRUE(model.entity("EmailAccount")->indexes.empty());
    EXPECT_EQ(model.entity("KeyMapping")->uniquenessConstraint, std::vector<std::string>{"email"});
    EXPECT_EQ(model.entity("KeyMapping")->attribute("id"), nullptr);
    EXPECT_EQ(model.entity("RemoteDraftCleanup")->uniquenessConstraint.size(), 5u);
    EXPECT_TRUE(model.entity("OutboxItem")->uniquenessConstraint.empty());
}
