#pragma once

// What a server says about mailboxes: one LIST entry and the state of a
// selected mailbox. `Mailbox` only groups the types; the application's
// stored mailbox is another thing.

#include "ostrel/imap/codec/MailboxName.h"
#include "ostrel/imap/types/Flag.h"
#include "ostrel/imap/types/MessageIdentifier.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::imap {

struct Mailbox {
    struct Info {
        // LIST attributes as bit flags. The special-use group (RFC 6154,
        // archive ... inbox) is matched case-sensitively inside the
        // attribute text; the others ignore case.
        class Attributes {
        public:
            static constexpr std::uint16_t noSelect = 0x0001;
            static constexpr std::uint16_t hasChildren = 0x0002;
            static constexpr std::uint16_t hasNoChildren = 0x0004;
            static constexpr std::uint16_t marked = 0x0008;
            static constexpr std::uint16_t unmarked = 0x0010;
            static constexpr std::uint16_t archive = 0x0020;
            static constexpr std::uint16_t drafts = 0x0040;
            static constexpr std::uint16_t flagged = 0x0080;
            static constexpr std::uint16_t junk = 0x0100;
            static constexpr std::uint16_t sent = 0x0200;
            static constexpr std::uint16_t trash = 0x0400;
            static constexpr std::uint16_t inbox = 0x0800;
            static constexpr std::uint16_t specialUse = 0x0FE0;

            constexpr Attributes() = default;
            constexpr explicit Attributes(std::uint16_t rawValue) : rawValue_(rawValue) {}
            constexpr Attributes(std::initializer_list<std::uint16_t> options) {
                for (auto option : options)
                    rawValue_ |= option;
            }
            static Attributes fromServer(const std::vector<std::string>& serverAttributes);

            constexpr std::uint16_t rawValue() const { return rawValue_; }
            constexpr bool contains(std::uint16_t options) const { return (rawValue_ & options) == options; }
            constexpr bool intersects(std::uint16_t options) const { return (rawValue_ & options) != 0; }
            constexpr bool isEmpty() const { return rawValue_ == 0; }
            constexpr bool isSubset(Attributes other) const { return (rawValue_ & ~other.rawValue_) == 0; }
            constexpr bool isDisjoint(Attributes other) const { return (rawValue_ & other.rawValue_) == 0; }
            // Whether the options were newly added / were present.
            bool insert(std::uint16_t options);
            bool remove(std::uint16_t options);

            constexpr Attributes operator|(Attributes o) const { return Attributes(rawValue_ | o.rawValue_); }
            constexpr Attributes operator&(Attributes o) const { return Attributes(rawValue_ & o.rawValue_); }
            constexpr Attributes operator^(Attributes o) const { return Attributes(rawValue_ ^ o.rawValue_); }
            constexpr Attributes operator-(Attributes o) const { return Attributes(rawValue_ & ~o.rawValue_); }
            constexpr bool operator==(const Attributes&) const = default;

            // "[hasNoChildren, \Sent]"; "[]" when empty.
            std::string description() const;

        private:
            std::uint16_t rawValue_ = 0;
        };

        // The name to show: the server's name decoded (MailboxName::text),
        // invalid UTF-8 replaced. Two mailboxes may show alike.
        std::string name;
        Attributes attributes;
        // One character as UTF-8 text; absent when the server sent NIL.
        std::optional<std::string> hierarchyDelimiter;
        // The name exactly as the server sent it; every command about this
        // mailbox names it so, never a re-encoding of `name`.
        MailboxName serverName;

        bool isSelectable() const { return !attributes.contains(Attributes::noSelect); }
        bool hasChildren() const { return attributes.contains(Attributes::hasChildren); }
        bool hasNoChildren() const { return attributes.contains(Attributes::hasNoChildren); }
        bool isMarked() const { return attributes.contains(Attributes::marked); }
        bool isUnmarked() const { return attributes.contains(Attributes::unmarked); }
        // "Info(INBOX, attributes: [hasNoChildren], delimiter: /)".
        std::string description() const;

        // The delimiter byte of a LIST entry as a character: bytes from
        // 0x80 are read as Latin-1 (U+0080...U+00FF); 0 is none.
        static std::optional<std::string> delimiterCharacter(unsigned char byte);
    };

    struct Status {
        std::int64_t messageCount = 0;
        std::int64_t recentCount = 0;
        std::int64_t firstUnseen = 0;
        std::uint32_t uidValidity = 0;
        UID uidNext;
        bool isReadOnly = false;
        std::vector<Flag> availableFlags;
        std::vector<Flag> permanentFlags;

        // The last `count` messages by sequence number; none when the mailbox
        // is empty or `count` is not positive.
        std::optional<SequenceNumberSet> lastMessages(std::int64_t count) const;
        // "Status(messages=12, firstUnseen=3, recent=1, readonly)".
        std::string description() const;
    };
};

// Entries, in list order, holding any special-use attribute or \Inbox.
std::vector<Mailbox::Info> specialUseMailboxes(const std::vector<Mailbox::Info>& mailboxes);
// The first entry with \Inbox; else the first named INBOX in any case.
std::optional<Mailbox::Info> inboxMailbox(const std::vector<Mailbox::Info>& mailboxes);
// The first entry with the attribute; no guessing by name.
std::optional<Mailbox::Info> trashMailbox(const std::vector<Mailbox::Info>& mailboxes);
std::optional<Mailbox::Info> archiveMailbox(const std::vector<Mailbox::Info>& mailboxes);
std::optional<Mailbox::Info> sentMailbox(const std::vector<Mailbox::Info>& mailboxes);
std::optional<Mailbox::Info> draftsMailbox(const std::vector<Mailbox::Info>& mailboxes);
std::optional<Mailbox::Info> junkMailbox(const std::vector<Mailbox::Info>& mailboxes);
std::optional<Mailbox::Info> flaggedMailbox(const std::vector<Mailbox::Info>& mailboxes);

} // namespace ostrel::imap
