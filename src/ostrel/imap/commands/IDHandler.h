#pragma once

#include "ostrel/imap/commands/CommandHandler.h"
#include "ostrel/imap/types/Identification.h"

namespace ostrel::imap {

// ID (RFC 2971): the server's identification from its last untagged ID
// response; a server that sends none (or ID NIL) gives an empty one.
class IDHandler : public BaseIMAPCommandHandler<Identification> {
public:
    using BaseIMAPCommandHandler::BaseIMAPCommandHandler;

protected:
    bool handleUntaggedResponse(const Response& response) override;
    void handleTaggedOKResponse(const TaggedResponse& response) override;

private:
    IDParameters responseParams_;
};

} // namespace ostrel::imap
