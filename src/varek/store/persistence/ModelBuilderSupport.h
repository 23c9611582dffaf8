#pragma once
// Shared by the schema files of the model builder: the attribute makers and
// the version gates. Private to the store.

#include "varek/store/Schema.h"
#include "varek/store/persistence/SchemaVersion.h"

#include <optional>

namespace varek::store::schema {

// Readable values for AttributeMaker's `optional` argument.
inline constexpr bool opt = true;
inline constexpr bool req = false;

inline constexpr std::string_view stringArrayTransformerName = "StringArrayTransformer";

// Whether the version being built has reached each later version; worked out once.
struct VersionGates {
    explicit VersionGates(SchemaVersion version);
    SchemaVersion version;
    bool v2Initial, v2Preferences, v2MailImport, v2MailImportFlags, v2ListUnsubscribe, v2RemoteDrafts, v2RuleExecutions,
        v4, v5, v6, v7, v8, v9;
};

// Appends attributes to an entity in build order, with the makers' fixed
// types, optionality and defaults.
class AttributeMaker {
public:
    AttributeMaker(EntityDescription& entity, const VersionGates& gates) : entity_(entity), gates_(gates) {}

    // Before v4 a required UUID has one random UUID, drawn now, as its default.
    void uuid(const char* name, bool optional = false);
    void stringArray(const char* name);
    void boolean(const char* name, bool optional, std::optional<bool> defaultValue);
    void string(const char* name, bool optional, std::optional<std::string> defaultValue = std::nullopt);
    void int64(const char* name, bool optional, std::optional<std::int64_t> defaultValue = std::nullopt);
    void date(const char* name, bool optional);
    void binary(const char* name, bool optional, bool allowsExternalStorage);

private:
    void add(AttributeDescription attribute);
    EntityDescription& entity_;
    const VersionGates& gates_;
};

void addAccountAttributes(EntityDescription& entity, const VersionGates& gates);
void addIdentityAttributes(EntityDescription& entity, const VersionGates& gates);
void addMailboxAttributes(EntityDescription& entity, const VersionGates& gates);
void addMessageAttributes(EntityDescription& entity, const VersionGates& gates);
void addAttachmentAttributes(EntityDescription& entity, const VersionGates& gates);
void addConversationIdentifierAttributes(EntityDescription& entity, const VersionGates& gates);

void addOutboxItemAttributes(EntityDescription& entity, const VersionGates& gates);
void addRemoteDraftCleanupAttributes(EntityDescription& entity, const VersionGates& gates);
void addPendingMessageMutationAttributes(EntityDescription& entity, const VersionGates& gates);
void addMessageMutationReceiptAttributes(EntityDescription& entity, const VersionGates& gates);
void addPendingRuleEvaluationAttributes(EntityDescription& entity, const VersionGates& gates);
void addRuleExecutionAttributes(EntityDescription& entity, const VersionGates& gates);

void addMessageRuleAttributes(EntityDescription& entity, const VersionGates& gates);
void addSmartFolderAttributes(EntityDescription& entity, const VersionGates& gates);
void addMessageTemplateAttributes(EntityDescription& entity, const VersionGates& gates);
void addKeyMappingAttributes(EntityDescription& entity, const VersionGates& gates);
void addPGPKeyAttributes(EntityDescription& entity, const VersionGates& gates);
void addSMIMECertificateAttributes(EntityDescription& entity, const VersionGates& gates);
void addUnifiedContactAttributes(EntityDescription& entity, const VersionGates& gates);
void addContactSourceRecordAttributes(EntityDescription& entity, const VersionGates& gates);
void addLDAPDirectoryConfigAttributes(EntityDescription& entity, const VersionGates& gates);

void addMailImportCheckpointAttributes(EntityDescription& entity, const VersionGates& gates);
// Before v2ListUnsubscribe `checkpointID` follows the `checkpoint`
// relationship, so the builder appends it there with `addStagedRecordCheckpointID`.
void addMailImportStagedRecordAttributes(EntityDescription& entity, const VersionGates& gates);
void addStagedRecordCheckpointID(EntityDescription& entity, const VersionGates& gates);
void addRedactedActivityAttributes(EntityDescription& entity, const VersionGates& gates);
void addSenderPreferenceAttributes(EntityDescription& entity, const VersionGates& gates);
void addThreadPreferenceAttributes(EntityDescription& entity, const VersionGates& gates);

} // namespace varek::store::schema
