#include "varek/store/persistence/CoreDataModel.h"

#include "varek/store/persistence/EntityKeys.h"
#include "varek/store/persistence/ModelBuilderSupport.h"
#include "varek/store/TextFolding.h"

namespace varek::store {

namespace schema {

VersionGates::VersionGates(SchemaVersion v)
    : version(v), v2Initial(isAtLeast(v, SchemaVersion::v2Initial)),
      v2Preferences(isAtLeast(v, SchemaVersion::v2Preferences)),
      v2MailImport(isAtLeast(v, SchemaVersion::v2MailImport)),
      v2MailImportFlags(isAtLeast(v, SchemaVersion::v2MailImportFlags)),
      v2ListUnsubscribe(isAtLeast(v, SchemaVersion::v2ListUnsubscribe)),
      v2RemoteDrafts(isAtLeast(v, SchemaVersion::v2RemoteDrafts)),
      v2RuleExecutions(isAtLeast(v, SchemaVersion::v2RuleExecutions)), v4(isAtLeast(v, SchemaVersion::v4)),
      v5(isAtLeast(v, SchemaVersion::v5)), v6(isAtLeast(v, SchemaVersion::v6)), v7(isAtLeast(v, SchemaVersion::v7)),
      v8(isAtLeast(v, SchemaVersion::v8)), v9(isAtLeast(v, SchemaVersion::v9)) {}

void AttributeMaker::add(AttributeDescription attribute) {
    entity_.propertyOrder.push_back(attribute.name);
    entity_.attributes.push_back(std::move(attribute));
}

void AttributeMaker::uuid(const char* name, bool optional) {
    AttributeDescription a{name, AttributeType::Uuid, optional, {}, false, {}};
    if (!optional && !gates_.v4) {
        a.defaultValue = Uuid::random();
    }
    add(std::move(a));
}

void AttributeMaker::stringArray(const char* name) {
    add({name, AttributeType::StringArray, false, StringList{}, false, std::string(stringArrayTransformerName)});
}

void AttributeMaker::boolean(const char* name, bool optional, std::optional<bool> defaultValue) {
    AttributeDescription a{name, AttributeType::Boolean, optional, {}, false, {}};
    if (defaultValue) {
        a.defaultValue = *defaultValue;
    }
    add(std::move(a));
}

void AttributeMaker::string(const char* name, bool optional, std::optional<std::string> defaultValue) {
    AttributeDescription a{name, AttributeType::String, optional, {}, false, {}};
    if (defaultValue) {
        a.defaultValue = *defaultValue;
    }
    add(std::move(a));
}

void AttributeMaker::int64(const char* name, bool optional, std::optional<std::int64_t> defaultValue) {
    AttributeDescription a{name, AttributeType::Integer64, optional, {}, false, {}};
    if (defaultValue) {
        a.defaultValue = *defaultValue;
    }
    add(std::move(a));
}

void AttributeMaker::date(const char* name, bool optional) {
    add({name, AttributeType::Date, optional, {}, false, {}});
}

void AttributeMaker::binary(const char* name, bool optional, bool allowsExternalStorage) {
    add({name, AttributeType::Binary, optional, {}, allowsExternalStorage, {}});
}

} // namespace schema

namespace {

using namespace schema;

// The entity list in model order, with the class each is bound to and the
// version that introduces it.
struct EntityEntry {
    const char* name;
    const char* className;
    SchemaVersion since;
    void (*attributes)(EntityDescription&, const VersionGates&);
};

constexpr EntityEntry entityTable[] = {
    {"EmailAccount", "EmailAccount", SchemaVersion::v1, addAccountAttributes},
    {"EmailIdentity", "EmailIdentity", SchemaVersion::v1, addIdentityAttributes},
    {"Mailbox", "Mailbox", SchemaVersion::v1, addMailboxAttributes},
    {"Message", "Message", SchemaVersion::v1, addMessageAttributes},
    {"Attachment", "Attachment", SchemaVersion::v1, addAttachmentAttributes},
    {"PGPKey", "VarekPGPKey", SchemaVersion::v1, addPGPKeyAttributes},
    {"SMIMECertificate", "SMIMECertificate", SchemaVersion::v1, addSMIMECertificateAttributes},
    {"KeyMapping", "KeyMapping", SchemaVersion::v1, addKeyMappingAttributes},
    {"UnifiedContact", "UnifiedContact", SchemaVersion::v1, addUnifiedContactAttributes},
    {"ContactSourceRecord", "ContactSourceRecord", SchemaVersion::v1, addContactSourceRecordAttributes},
    {"LDAPDirectoryConfig", "LDAPDirectoryConfig", SchemaVersion::v1, addLDAPDirectoryConfigAttributes},
    {"SmartFolder", "SmartFolder", SchemaVersion::v1, addSmartFolderAttributes},
    {"MessageRule", "MessageRule", SchemaVersion::v1, addMessageRuleAttributes},
    {"MessageTemplate", "MessageTemplate", SchemaVersion::v1, addMessageTemplateAttributes},
    {"OutboxItem", "OutboxItem", SchemaVersion::v1, addOutboxItemAttributes},
    {"PendingMessageMutation", "PendingMessageMutation", SchemaVersion::v2Initial, addPendingMessageMutationAttributes},
    {"SenderPreference", "SenderPreference", SchemaVersion::v2Preferences, addSenderPreferenceAttributes},
    {"ThreadPreference", "ThreadPreference", SchemaVersion::v2Preferences, addThreadPreferenceAttributes},
    {"RedactedActivity", "RedactedActivity", SchemaVersion::v2MailImport, addRedactedActivityAttributes},
    {"MailImportCheckpoint", "MailImportCheckpoint", SchemaVersion::v2MailImport, addMailImportCheckpointAttributes},
    {"MailImportStagedRecord", "MailImportStagedRecord", SchemaVersion::v2MailImport,
     addMailImportStagedRecordAttributes},
    {"RuleExecution", "RuleExecution", SchemaVersion::v2RuleExecutions, addRuleExecutionAttributes},
    {"RemoteDraftCleanup", "RemoteDraftCleanup", SchemaVersion::v4, addRemoteDraftCleanupAttributes},
    {"MessageMutationReceipt", "MessageMutationReceipt", SchemaVersion::v5, addMessageMutationReceiptAttributes},
    {"ConversationIdentifier", "ConversationIdentifier", SchemaVersion::v6, addConversationIdentifierAttributes},
    {"PendingRuleEvaluation", "PendingRuleEvaluation", SchemaVersion::v7, addPendingRuleEvaluationAttributes},
};

void relate(Model& model, const char* entity, const char* name, bool toMany, DeleteRule rule, const char* destination,
            const char* inverse, bool inverseToMany, DeleteRule inverseRule) {
    EntityDescription& a = *model.mutableEntity(entity);
    EntityDescription& b = *model.mutableEntity(destination);
    a.relationships.push_back({name, destination, inverse, toMany, rule, false});
    a.propertyOrder.push_back(name);
    b.relationships.push_back({inverse, entity, name, inverseToMany, inverseRule, false});
    b.propertyOrder.push_back(inverse);
}

// A parent with many children that cascade to them; each child nullifies.
void ownsMany(Model& model, const char* owner, const char* name, const char* child, const char* inverse) {
    relate(model, owner, name, true, DeleteRule::Cascade, child, inverse, false, DeleteRule::Nullify);
}

} // namespace

std::shared_ptr<const Model> CoreDataModel::buildModel(SchemaVersion version) {
    auto model = std::make_shared<Model>();
    const VersionGates g(version);
    if (isAtLeast(version, SchemaVersion::v3)) {
        model->versionIdentifiers = {"VarekV" + std::string(rawValue(version)).substr(1)};
    } else if (g.v2Initial) {
        model->versionIdentifiers = {"VarekV2"};
    }

    std::vector<std::string> order;
    for (const auto& entry : entityTable) {
        if (isAtLeast(version, entry.since)) {
            model->addEntity(entry.name, entry.className);
            order.emplace_back(entry.name);
        }
    }
    for (const auto& entry : entityTable) {
        if (isAtLeast(version, entry.since)) {
            entry.attributes(*model->mutableEntity(entry.name), g);
        }
    }

    Model& m = *model;
    ownsMany(m, "EmailAccount", "mailboxes", "Mailbox", "account");
    ownsMany(m, "EmailAccount", "identities", "EmailIdentity", "account");
    ownsMany(m, "Mailbox", "messages", "Message", "mailbox");
    if (g.v7) {
        relate(m, "Message", "pendingRuleEvaluation", false, DeleteRule::Cascade, "PendingRuleEvaluation", "message",
               false, DeleteRule::Nullify);
        auto& evaluation = *m.mutableEntity("PendingRuleEvaluation");
        evaluation.indexes.push_back({"PendingRuleEvaluationDueIndex", {"stateRaw", "nextAttemptAt"}});
        evaluation.indexes.push_back(
            {"PendingRuleEvaluationAccountDueIndex", {"accountID", "stateRaw", "nextAttemptAt"}});
    }
    if (g.v6) {
        ownsMany(m, "Message", "conversationIdentifiers", "ConversationIdentifier", "message");
        auto& identifier = *m.mutableEntity("ConversationIdentifier");
        identifier.indexes.push_back({"ConversationIdentifierLookupIndex", {"accountID", "normalizedValue"}});
        identifier.indexes.push_back({"ConversationIdentifierMessageIndex", {"messageID"}});
    }
    relate(m, "Mailbox", "children", true, DeleteRule::Nullify, "Mailbox", "parent", false, DeleteRule::Nullify);
    ownsMany(m, "Message", "attachments", "Attachment", "message");
    if (g.v2Initial) {
        ownsMany(m, "Message", "pendingMutations", "PendingMessageMutation", "message");
    }
    if (g.v2MailImport) {
        ownsMany(m, "MailImportCheckpoint", "stagedRecords", "MailImportStagedRecord", "checkpoint");
        auto& staged = *m.mutableEntity("MailImportStagedRecord");
        if (!g.v2ListUnsubscribe) {
            addStagedRecordCheckpointID(staged, g);
        }
        staged.uniquenessConstraint = {"checkpointID", "deduplicationKey"};
        if (g.v6) {
            staged.indexes.push_back({"MailImportStagedCheckpointOrdinalIndex", {"checkpointID", "ordinal"}});
        }
    }
    if (g.v2RuleExecutions) {
        ownsMany(m, "Message", "ruleExecutions", "RuleExecution", "message");
        ownsMany(m, "MessageRule", "executions", "RuleExecution", "rule");
    }

    auto& message = *m.mutableEntity("Message");
    message.indexes.push_back({"MessageMailboxDateIndex", {"mailbox", "date"}});
    message.indexes.push_back({"MessageFlagsIndex", {"isDeletedFlag", "isRead", "isFlagged", "hasAttachments"}});
    if (g.v4) {
        message.indexes.push_back({"MessageMailboxUIDIndex", {"mailbox", "uid"}});
        message.indexes.push_back({"MessageMessageIDIndex", {"messageId"}});
        message.indexes.push_back({"MessageThreadIDIndex", {"threadId"}});
    }
    if (g.v6) {
        message.indexes.push_back({"MessageConversationIdentityVersionIndex", {"conversationIdentityVersionRaw"}});
        message.indexes.push_back({"MessageImportDeduplicationKeyIndex", {"importDeduplicationKey"}});
    }
    if (g.v7) {
        // What a sync looks rows up by: their identity, and the few rows
        // with a queued action or read state that every window reconsiders.
        message.indexes.push_back({"MessageIdIndex", {"id"}});
        message.indexes.push_back({"MessagePendingActionIndex", {"pendingActionRaw", "pendingSourceMailboxPath"}});
        message.indexes.push_back({"MessagePendingReadStateIndex", {"pendingReadStateRaw"}});
        // A message list: one mailbox's rows by date, ties by id, read as
        // one range at any depth. Stores that lack it get it when they open.
        message.indexes.push_back({"MessageMailboxDateIDIndex", {"mailbox", "date", "id"}});
        // The fields a text search looks in, folded as its predicates fold.
        message.textIndex = TextIndexDescription{
            "MessageSearchText",
            {"subject", "fromAddress", "fromName", "snippet", "textBody", "htmlBody"},
            store::foldCase | store::foldDiacritics,
        };
    }
    if (g.v4) {
        m.mutableEntity("Mailbox")->indexes.push_back({"MailboxAccountPathIndex", {"account", "path"}});
    }

    ownsMany(m, "UnifiedContact", "sources", "ContactSourceRecord", "contact");
    m.orderEntities(order);
    if (isAtLeast(version, SchemaVersion::v3)) {
        m.mutableEntity("EmailAccount")->versionHashModifier = m.versionIdentifiers.front();
    }
    m.finish();
    return model;
}

std::shared_ptr<const Model> CoreDataModel::sharedModel() {
    static const std::shared_ptr<const Model> shared = [] {
        auto built = buildModel(currentSchemaVersion);
        // Entity classes address attributes by index; a key that drifted from
        // the schema must stop the process before it reads the wrong column.
        verifyAttributeKeys(*built, entityKeyRecords());
        return built;
    }();
    return shared;
}

std::shared_ptr<const Model> CoreDataModel::model(SchemaVersion version) {
    if (version == currentSchemaVersion) {
        return sharedModel();
    }
    auto built = std::const_pointer_cast<Model>(buildModel(version));
    for (const auto& entity : built->entities()) {
        entity->className = std::string(Model::genericClassName);
    }
    return built;
}

std::mutex& CoreDataModel::sharedStoreLock() {
    static std::mutex lock;
    return lock;
}

const std::vector<std::string>& CoreDataModel::uuidBackfillEntityNames() {
    static const std::vector<std::string> names = {
        "EmailAccount",
        "EmailIdentity",
        "Mailbox",
        "Message",
        "Attachment",
        "PGPKey",
        "SMIMECertificate",
        "UnifiedContact",
        "ContactSourceRecord",
        "LDAPDirectoryConfig",
        "SmartFolder",
        "MessageRule",
        "MessageTemplate",
        "OutboxItem",
        "PendingMessageMutation",
        "SenderPreference",
        "ThreadPreference",
        "RedactedActivity",
        "MailImportCheckpoint",
        "MailImportStagedRecord",
        "RuleExecution",
        "RemoteDraftCleanup",
        "MessageMutationReceipt",
        "ConversationIdentifier",
        "PendingRuleEvaluation",
    };
    return names;
}

} // namespace varek::store
