#include "varek/model/entities/MessageListDensity.h"

#include "varek/foundation/Localization.h"
#include "varek/model/entities/RawValueTable.h"

namespace varek::model {
namespace {

constexpr RawValueTable<MessageListDensity, 2> densities{{
    {MessageListDensity::comfortable, "comfortable"},
    {MessageListDensity::compact, "compact"},
}};

} // namespace

std::string_view rawValue(MessageListDensity density) { return densities.rawValue(density); }

std::optional<MessageListDensity> messageListDensityFromRawValue(std::string_view text) {
    return densities.fromRawValue(text);
}

std::string displayName(MessageListDensity density) {
    using foundation::Localization;
    switch (density) {
    case MessageListDensity::comfortable: return Localization::text("message_list.density.comfortable", "Comfortable");
    case MessageListDensity::compact: return Localization::text("message_list.density.compact", "Compact");
    }
    return {};
}

} // namespace varek::model
