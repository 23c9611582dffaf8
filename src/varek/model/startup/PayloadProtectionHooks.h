#pragma once

#include "varek/store/persistence/PostLoadHooks.h"

namespace varek::model {

// Fills the store's post-load protection hooks with the model's sealing of
// local drafts and Outbox payloads: the legacy passes and the openers the
// proof after the checkpoint runs on every protected row. The application
// calls it on the hooks it hands to the persistence controller.
void installPayloadProtectionHooks(store::PostLoadHooks& hooks);

} // namespace varek::model
