#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace varek::model {

// Where a resumable mail import stands. Raw texts equal the case names.
enum class MailImportCheckpointState { staging, paused, committing, completed, failed };

inline constexpr std::array<MailImportCheckpointState, 5> allMailImportCheckpointStates{
    MailImportCheckpointState::staging, MailImportCheckpointState::paused, MailImportCheckpointState::committing,
    MailImportCheckpointState::completed, MailImportCheckpointState::failed};

std::string_view rawValue(MailImportCheckpointState state);
// Exact and case-sensitive; any other text is none.
std::optional<MailImportCheckpointState> mailImportCheckpointStateFromRawValue(std::string_view text);

} // namespace varek::model
