#pragma once

#include "ostrel/imap/commands/CommandHandler.h"
#include "ostrel/imap/types/Namespace.h"
#include "ostrel/imap/types/Quota.h"

#include <optional>

namespace ostrel::imap {

// NAMESPACE: the last NAMESPACE data; an OK without any is a failure.
class NamespaceHandler : public BaseIMAPCommandHandler<Namespace::Response> {
public:
    using BaseIMAPCommandHandler::BaseIMAPCommandHandler;

protected:
    bool handleUntaggedResponse(const Response& response) override;
    void handleTaggedOKResponse(const TaggedResponse& response) override;

private:
    std::optional<Namespace::Response> namespace_;
};

// GETQUOTA and GETQUOTAROOT: the last QUOTA data (QUOTAROOT is not kept);
// an OK without any is a failure.
class QuotaHandler : public BaseIMAPCommandHandler<Quota> {
public:
    using BaseIMAPCommandHandler::BaseIMAPCommandHandler;

protected:
    bool handleUntaggedResponse(const Response& response) override;
    void handleTaggedOKResponse(const TaggedResponse& response) override;

private:
    std::optional<Quota> quota_;
};

} // namespace ostrel::imap
