#pragma once

#include "varek/model/rules/RuleCondition.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varek::viewmodels {

using model::SmartFolderRule;

using store::Uuid;

// A smart folder's decoded conditions and operator, as a search runs them.
struct SmartFolderQueryDefinition {
    std::vector<SmartFolderRule> rules;
    std::string ruleOperator;

    friend bool operator==(const SmartFolderQueryDefinition&, const SmartFolderQueryDefinition&) = default;
};

// What a server load of a smart folder is for; any edit of the folder makes
// a different definition.
struct SmartFolderLoadDefinition {
    Uuid folderID;
    SmartFolderQueryDefinition queryDefinition;
    bool includeTrash = false;
    bool includeSent = false;

    friend bool operator==(const SmartFolderLoadDefinition&, const SmartFolderLoadDefinition&) = default;
};

struct SmartFolderLoadRequest {
    SmartFolderLoadDefinition definition;
    std::int64_t generation = 0;

    friend bool operator==(const SmartFolderLoadRequest&, const SmartFolderLoadRequest&) = default;
};

// Governs the server loads of one smart folder view (main thread): an
// unchanged folder is not loaded twice, a new load supersedes an older one,
// and a load that is no longer current reports nothing.
struct SmartFolderLoadSession {
    std::optional<SmartFolderLoadRequest> activeRequest;
    std::optional<SmartFolderLoadDefinition> completedDefinition;
    std::int64_t latestGeneration = 0;

    friend bool operator==(const SmartFolderLoadSession&, const SmartFolderLoadSession&) = default;

    bool isLoading() const { return activeRequest.has_value(); }

    // A new request, or none when the definition is loaded or loading.
    std::optional<SmartFolderLoadRequest> begin(const SmartFolderLoadDefinition& definition) {
        if (completedDefinition == definition) {
            activeRequest.reset();
            return std::nullopt;
        }
        if (activeRequest && activeRequest->definition == definition) {
            return std::nullopt;
        }
        ++latestGeneration;
        activeRequest = SmartFolderLoadRequest{definition, latestGeneration};
        return activeRequest;
    }

    bool isCurrent(const SmartFolderLoadRequest& request, const SmartFolderLoadDefinition& definition) const {
        return activeRequest == request && request.definition == definition;
    }

    // True when the results are to be shown.
    bool complete(const SmartFolderLoadRequest& request, const SmartFolderLoadDefinition& definition) {
        if (!isCurrent(request, definition)) {
            return false;
        }
        completedDefinition = request.definition;
        activeRequest.reset();
        return true;
    }

    // True when the error is to be shown; a later begin loads again.
    bool fail(const SmartFolderLoadRequest& request, const SmartFolderLoadDefinition& definition) {
        if (!isCurrent(request, definition)) {
            return false;
        }
        activeRequest.reset();
        return true;
    }

    void cancel(const SmartFolderLoadRequest& request) {
        if (activeRequest == request) {
            activeRequest.reset();
        }
    }
};

} // namespace varek::viewmodels
