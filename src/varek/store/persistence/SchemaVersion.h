#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace varek::store {

// The schema versions, oldest first. A version's position in
// `allSchemaVersions` is its age; its raw value names it in the migration's
// checks and messages.
enum class SchemaVersion : std::uint8_t {
    v1,
    v2Initial,
    v2Preferences,
    v2MailImport,
    v2MailImportFlags,
    v2ListUnsubscribe,
    v2RemoteDrafts,
    v2RuleExecutions,
    v3,
    v4,
    v5,
    v6,
    v7,
    v8,
    v9,
};

inline constexpr std::array<SchemaVersion, 15> allSchemaVersions = {
    SchemaVersion::v1,
    SchemaVersion::v2Initial,
    SchemaVersion::v2Preferences,
    SchemaVersion::v2MailImport,
    SchemaVersion::v2MailImportFlags,
    SchemaVersion::v2ListUnsubscribe,
    SchemaVersion::v2RemoteDrafts,
    SchemaVersion::v2RuleExecutions,
    SchemaVersion::v3,
    SchemaVersion::v4,
    SchemaVersion::v5,
    SchemaVersion::v6,
    SchemaVersion::v7,
    SchemaVersion::v8,
    SchemaVersion::v9,
};

// The version this build writes; the one place that names the newest.
inline constexpr SchemaVersion currentSchemaVersion = SchemaVersion::v9;

std::string_view rawValue(SchemaVersion version);
// Exactly one of the raw values (case-sensitive), else nothing.
std::optional<SchemaVersion> schemaVersionFromRawValue(std::string_view raw);

// Position in `allSchemaVersions`, the one measure of age.
std::size_t positionOf(SchemaVersion version);
inline bool isAtLeast(SchemaVersion version, SchemaVersion other) { return positionOf(version) >= positionOf(other); }

} // namespace varek::store
