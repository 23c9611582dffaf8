#include "varek/store/persistence/SchemaVersion.h"

#include <algorithm>

namespace varek::store {

namespace {
constexpr std::array<std::string_view, allSchemaVersions.size()> rawValues = {
    "v1",         "v2-94c815e", "v2-dcd38fa", "v2-fc6694d", "v2-65736a6", "v2-f0931cc", "v2-d18262f",
    "v2-a2fb430", "v3",         "v4",         "v5",         "v6",         "v7",         "v8",         "v9",
};
} // namespace

std::size_t positionOf(SchemaVersion version) {
    return static_cast<std::size_t>(std::find(allSchemaVersions.begin(), allSchemaVersions.end(), version) -
                                    allSchemaVersions.begin());
}

std::string_view rawValue(SchemaVersion version) { return rawValues[positionOf(version)]; }

std::optional<SchemaVersion> schemaVersionFromRawValue(std::string_view raw) {
    for (std::size_t i = 0; i < rawValues.size(); ++i) {
        if (rawValues[i] == raw) {
            return allSchemaVersions[i];
        }
    }
    return std::nullopt;
}

} // namespace varek::store
