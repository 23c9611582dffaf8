#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace varek::model {

// The row density of the message lists.
enum class MessageListDensity { comfortable, compact };

inline constexpr std::array<MessageListDensity, 2> allMessageListDensities{MessageListDensity::comfortable,
                                                                           MessageListDensity::compact};

// Where the list views keep the chosen raw value, and its default.
inline constexpr std::string_view messageListDensityDefaultsKey = "messageListAppearance.density.v1";
inline constexpr MessageListDensity defaultMessageListDensity = MessageListDensity::comfortable;

std::string_view rawValue(MessageListDensity density);
std::optional<MessageListDensity> messageListDensityFromRawValue(std::string_view text);
std::string displayName(MessageListDensity density);

} // namespace varek::model
