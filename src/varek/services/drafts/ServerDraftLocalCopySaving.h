#pragma once
// The compose model's draft save, as the sync coordinator needs it to store
// a server draft's local working copy. The compose model lives in a layer
// above this one, which fills the role in: it wraps the given draft in a
// compose model over the main context that queues no server upload, saves it
// as a protected local draft with the hook inside the save transaction, and
// resolves the saved row again. The role keeps no claim on the draft
// afterwards (its autosave claim is released before it returns).
#include "varek/foundation/Async.h"
#include "varek/model/compose/DraftComposition.h"
#include "varek/model/entities/Message.h"
#include "varek/store/ObjectContext.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace varek::store {
class SecureAttachmentFileStore;
}

namespace varek::services {

class ServerDraftLocalCopySaving {
public:
    // Called inside the save transaction with the local draft row once it is
    // written and before the store is saved; a throw rolls the save back.
    using SaveHook = std::function<void(model::Message& localDraft)>;

    struct Outcome {
        // The saved local draft of the main context; none when nothing was saved.
        std::optional<model::Message> draft;
        // Why the save failed, in the compose model's words, when it says.
        std::optional<std::string> failureText;
    };

    virtual ~ServerDraftLocalCopySaving() = default;

    // On the main thread. Failures are reported in the outcome, not thrown.
    virtual asio::awaitable<Outcome> saveLocalCopy(std::shared_ptr<store::ObjectContext> context,
                                                   std::shared_ptr<model::DraftComposition> draft,
                                                   store::SecureAttachmentFileStore& attachmentFileStore,
                                                   SaveHook hook) = 0;
};

} // namespace varek::services
