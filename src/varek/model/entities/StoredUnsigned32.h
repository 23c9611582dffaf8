#pragma once
#include <cstdint>
#include <optional>

namespace varek::model {

// A UID as a receipt or a queued change recorded it, turned back from its
// stored 64-bit value: 0 to 4294967295 counts as present (the rule
// storedUIDValidity applies to a UIDVALIDITY; storedUID is for a message's
// own UID, which must also be at least 1).
std::optional<std::uint32_t> storedUnsigned32(std::optional<std::int64_t> value);

} // namespace varek::model
