#pragma once
// What one row of a message list shows: a message, or a conversation
// thread by its latest live message. A plain value built on the messages'
// context every time the list asks (nothing is cached), then handed to the
// painter. Colours are named by role; the painter turns a role into a
// colour of the palette, selection and window state it paints in.

#include "varek/model/entities/MessageListDensity.h"
#include "varek/store/Value.h"
#include "varek/viewmodels/SecurityIndicator.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace varek::model {
class Message;
struct MessageThread;
} // namespace varek::model

namespace varek::viewmodels {

// Text colour roles: primary, secondary (dimmer) and tertiary (dimmest).
enum class RowTextRole { primary, secondary, tertiary };

enum class RowDraftBadge { none, serverDraft, localDraft };

struct MessageRowPresentation {
    enum class Kind { message, thread };

    Kind kind = Kind::message;
    model::MessageListDensity density = model::defaultMessageListDensity;
    bool isUnread = false;

    // Title line: the sender (message) or the subject (thread), semibold
    // while unread; the thread's message count when above one; the draft
    // badge; the security badges and paperclip; the date.
    std::string title;
    bool titleIsSemibold = false;
    std::string countText; // empty: no count capsule
    RowDraftBadge draftBadge = RowDraftBadge::none;
    std::string draftBadgeText;
    std::optional<SecurityIndicator> security; // only for an encrypted or signed message
    bool hasAttachments = false;
    std::string dateText; // empty: no date (a thread without a live message)

    // Second line: the flag, then the subject (message) or the thread's
    // sender, participant and message counts.
    bool isFlagged = false;
    std::string secondLine;
    bool secondLineIsMedium = false;
    RowTextRole secondLineRole = RowTextRole::primary;

    // Preview: at most two lines.
    std::string preview;
    RowTextRole previewRole = RowTextRole::secondary;

    std::string accessibilityLabel;
    std::string accessibilityHint;

    bool operator==(const MessageRowPresentation&) const = default;

    // The space above and below the row's lines, in points.
    int verticalInset() const { return density == model::MessageListDensity::compact ? 4 : 8; }

    // How a row's date reads; the default is the list's relative date.
    using DateText = std::function<std::string(store::Date)>;

    static MessageRowPresentation forMessage(const model::Message& message, model::MessageListDensity density,
                                             const DateText& dateText = {});
    static MessageRowPresentation forThread(const model::MessageThread& thread, model::MessageListDensity density,
                                            const DateText& dateText = {});
};

// The density a stored raw value asks for: compact only for exactly
// "compact"; anything else, an empty text included, is comfortable.
model::MessageListDensity rowDensity(std::string_view raw);

// A row's date: the relative date of the message list. Dates before 1678
// (a deleted message reads as year 1) get the month, day and year.
std::string rowDateText(store::Date date);

} // namespace varek::viewmodels
