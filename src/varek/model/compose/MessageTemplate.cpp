#include "varek/model/compose/MessageTemplate.h"

namespace varek::model {

MessageTemplate MessageTemplate::insert(store::ObjectContext& context) {
    return MessageTemplate(insertEntity(context, entityName));
}

std::optional<ComposeFormat> MessageTemplate::composeFormat() const {
    auto raw = composeFormatRaw();
    if (!raw) return std::nullopt;
    return composeFormatFromRawValue(*raw);
}

store::FetchRequest MessageTemplate::menuFetchRequest(const std::optional<store::Uuid>& accountId) {
    using store::Predicate;
    Predicate predicate = Predicate::isNil("accountId");
    if (accountId) predicate = predicate || Predicate::equal("accountId", *accountId);
    return store::FetchRequest(std::string(entityName), std::move(predicate),
                               {store::SortDescriptor{"name", true}, store::SortDescriptor{"updatedAt", false}});
}

} // namespace varek::model
