#pragma once
// Synchronized server drafts turned into local drafts that continue them.
//
// Owned by the coordinator it works over and reached through its drafts();
// every member runs on the main thread.
#include "varek/foundation/Async.h"
#include "varek/model/compose/ComposeValueTypes.h"
#include "varek/model/entities/EmailAccount.h"
#include "varek/model/entities/Message.h"
#include "varek/services/drafts/ServerDraftAttachments.h"
#include "varek/services/drafts/ServerDraftConversionSource.h"
#include "varek/services/drafts/ServerDraftLocalCopySaving.h"
#include "varek/store/ObjectContext.h"

#include <memory>
#include <vector>

namespace varek::store {
class SecureAttachmentFileStore;
}

namespace varek::services {

class IMAPService;
class SyncCoordinator;

class ServerDrafts {
public:
    struct Dependencies {
        // None: the process's shared store.
        store::SecureAttachmentFileStore* draftAttachmentFileStore = nullptr;
    };

    ServerDrafts(SyncCoordinator& coordinator, Dependencies dependencies);
    ServerDrafts(const ServerDrafts&) = delete;
    ServerDrafts& operator=(const ServerDrafts&) = delete;

    store::SecureAttachmentFileStore& draftAttachmentFileStore() const;

    // Turns a synchronized server draft into a local draft that continues it
    // (its stable id, generation, content hash and server position) and
    // returns the saved local draft of the main context. Holds an activity
    // lease throughout. The draft is pinned at the start and checked again
    // after every wait and inside the save, so that a change made meanwhile
    // fails the call (ServerDraftConversionSource::Unavailable) instead of
    // forking the draft. Nothing is logged; every failure is thrown.
    asio::awaitable<model::Message> openServerDraftAsLocalCopy(model::Message message);
    // The compose model's save of the local copy, which the compose layer
    // above this one provides; without it no copy can be saved.
    void setServerDraftLocalCopySaver(std::shared_ptr<ServerDraftLocalCopySaving> saver);
    // The folders stored attachment paths may be read from.
    void setServerDraftAttachmentFolders(ServerDraftAttachmentFolders folders);
    // The draft's attachments as bytes, by file name: read from local files
    // where they lie in our folders, downloaded otherwise (over `service`,
    // obtained here when none is given and kept for the caller). Fails past
    // the local draft limit of 25 MiB.
    asio::awaitable<std::vector<model::PendingAttachment>>
    collectServerDraftAttachments(ServerDraftConversionSource source, model::Message message,
                                  std::shared_ptr<store::ObjectContext> context, model::EmailAccount account,
                                  std::shared_ptr<IMAPService>& service);

private:
    asio::awaitable<model::Message> makeServerDraftLocalCopy(model::Message message, model::EmailAccount account,
                                                             std::shared_ptr<store::ObjectContext> context);

    SyncCoordinator& coordinator_;
    store::SecureAttachmentFileStore* const draftAttachmentFileStore_;
    std::shared_ptr<ServerDraftLocalCopySaving> serverDraftLocalCopySaver_;
    ServerDraftAttachmentFolders serverDraftAttachmentFolders_ = ServerDraftAttachmentFolders::standard();
};

} // namespace varek::services
