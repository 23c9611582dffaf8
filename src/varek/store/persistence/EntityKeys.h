#pragma once
// The typed keys of every stored entity, and the start-up check that holds
// them to the model.

#include "varek/store/persistence/ConfigEntityKeys.h"
#include "varek/store/persistence/ImportEntityKeys.h"
#include "varek/store/persistence/MailEntityKeys.h"
#include "varek/store/persistence/QueueEntityKeys.h"

#include <vector>

namespace varek::store {

class Model;

// Every key of the headers above, for the start-up check.
std::vector<AttributeKeyRecord> entityKeyRecords();

// Throws std::logic_error naming the first key whose entity, name, index or
// kind the model does not have.
void verifyAttributeKeys(const Model& model, const std::vector<AttributeKeyRecord>& records);

} // namespace varek::store
