#pragma once

#include "ostrel/imap/commands/CommandHandler.h"
#include "ostrel/imap/types/MessageIdentifier.h"

#include <spdlog/logger.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace ostrel::imap {

namespace detail {
// Labelled "Ostrel.IMAP.SearchHandler".
const std::shared_ptr<spdlog::logger>& searchLogger();
} // namespace detail

// SEARCH (sequence numbers) or UID SEARCH (UIDs): every number of every
// untagged SEARCH response. An untagged NO or BAD ends the search at once
// (RFC 3501 7.1); ESEARCH data is not read.
template <class Identifier>
class SearchHandler : public BaseIMAPCommandHandler<MessageIdentifierSet<Identifier>> {
    using Base = BaseIMAPCommandHandler<MessageIdentifierSet<Identifier>>;

public:
    using Base::Base;

protected:
    bool processResponse(const Response& response) override {
        bool finished = Base::processResponse(response);
        if (auto* status = std::get_if<UntaggedStatus>(&response)) {
            if (status->status == Status::no || status->status == Status::bad) {
                failSearch(status->status, status->text);
                return true;
            }
        } else if (auto* data = std::get_if<UntaggedData>(&response)) {
            if (auto* search = std::get_if<SearchData>(data)) {
                searchResults_.insert(searchResults_.end(), search->numbers.begin(), search->numbers.end());
                const auto& logger = detail::searchLogger();
                if (logger->should_log(spdlog::level::trace)) {
                    logger->trace("Extracted {} message identifiers from search response", search->numbers.size());
                }
            }
        }
        return finished;
    }

    void handleTaggedOKResponse(const TaggedResponse& response) override {
        Base::handleTaggedOKResponse(response);
        const auto& logger = detail::searchLogger();
        if (logger->should_log(spdlog::level::trace)) {
            logger->trace("Search complete, returning {} results", searchResults_.size());
        }
        // Ascending inserts append to the set's ranges; a server that answers
        // in descending order would otherwise make each insert shift them all.
        auto numbers = searchResults_;
        std::sort(numbers.begin(), numbers.end());
        MessageIdentifierSet<Identifier> result;
        for (auto number : numbers)
            result.insert(Identifier{number});
        this->succeedWithResult(std::move(result));
    }

    void handleTaggedErrorResponse(const TaggedResponse& response) override {
        failSearch(response.status, response.text);
    }

private:
    void failSearch(Status status, const ResponseText& text) {
        this->failWith(IMAPError::Case::commandFailed,
                       "Search failed: " + std::string(statusName(status)) + " " + text.text);
    }

    // Touched only on the strand that feeds the handler.
    std::vector<std::uint32_t> searchResults_;
};

} // namespace ostrel::imap
