#include "varek/model/entities/SenderPreference.h"

namespace varek::model {

SenderPreference SenderPreference::insert(store::ObjectContext& context) {
    return SenderPreference(insertEntity(context, entityName));
}

SenderPreference SenderPreference::insert(store::ObjectContext& context, std::string normalizedAddress,
                                          store::Date now) {
    SenderPreference preference = insert(context);
    preference.setNormalizedAddress(std::move(normalizedAddress));
    preference.setIsBlocked(false);
    preference.setMoveBlockedToJunk(false);
    preference.setIsVIP(false);
    preference.setVipOverridesAccountMute(false);
    preference.setCreatedAt(now);
    preference.setUpdatedAt(now);
    return preference;
}

} // namespace varek::model
