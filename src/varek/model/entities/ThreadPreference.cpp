#include "varek/model/entities/ThreadPreference.h"

namespace varek::model {

ThreadPreference ThreadPreference::insert(store::ObjectContext& context) {
    return ThreadPreference(insertEntity(context, entityName));
}

} // namespace varek::model
