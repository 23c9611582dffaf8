#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace varek::model {

// The role of a mailbox. Raw values are stored in `Mailbox.specialUseRaw`;
// parsing is exact, so "Inbox" or "INBOX" is no role at all.
enum class MailboxType { inbox, drafts, sent, trash, junk, archive, other };

inline constexpr std::array<MailboxType, 7> allMailboxTypes{
    MailboxType::inbox, MailboxType::drafts,  MailboxType::sent, MailboxType::trash,
    MailboxType::junk,  MailboxType::archive, MailboxType::other};

std::string_view rawValue(MailboxType type);
std::optional<MailboxType> mailboxTypeFromRawValue(std::string_view raw);

// Sidebar and menu rank. Junk sorts before Trash although Trash is declared
// first; a mailbox without a role ranks like `other`.
int sortRank(MailboxType type);
int sortRank(std::optional<MailboxType> type);

// True for the six roles that are lifted to the top of an account's tree.
bool isPromotedRole(std::optional<MailboxType> type);

// Recognises the role of a mailbox that carries no special-use attribute from
// its path and name, in seven languages. `other` when nothing matches. Pure
// and thread-safe.
MailboxType inferredMailboxType(std::string_view path, std::string_view name);

} // namespace varek::model
