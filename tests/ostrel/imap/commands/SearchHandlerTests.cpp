#include "ostrel/imap/commands/SearchHandler.h"

#include "ostrel/imap/commands/CopyHandler.h"
#include "ostrel/imap/types/IMAPError.h"
#include "ostrel/log/MailLogger.h"

#include "HandlerTranscript.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <memory>

namespace ostrel::imap {
namespace {

using testing::failure;
using testing::feedAtEverySplit;
using Ranges = std::vector<NumberRangeSet::Range>;

TEST(SearchHandler, CollectsEverySearchResponse) {
    struct Row {
        const char* name;
        std::string transcript;
        Ranges result;
        std::string error;
    };
    for (const auto& row : std::vector<Row>{
             {"duplicates collapse", "* SEARCH 5 3 5\r\nA1 OK\r\n", {{3, 3}, {5, 5}}, ""},
             {"two responses",
              "* SEARCH 1 2\r\n* SEARCH 4\r\n* ESEARCH (TAG \"A1\") UID ALL 9\r\nA1 OK\r\n",
              {{1, 2}, {4, 4}},
              ""},
             {"none", "A1 OK\r\n", {}, ""},
             {"recorded", testing::corpusBefore("search.imap", "A025") + "A1 OK\r\n", {{1, 4}}, ""},
             {"untagged NO ends it",
              "* SEARCH 1\r\n* NO [BADCHARSET] charset\r\nA1 OK\r\n",
              {},
              "Command failed: Search failed: NO charset"},
             {"tagged BAD", "A1 BAD [CLIENTBUG] Bad syntax\r\n", {}, "Command failed: Search failed: BAD Bad syntax"},
         }) {
        SCOPED_TRACE(row.name);
        feedAtEverySplit(
            row.transcript, [] { return std::make_unique<SearchHandler<UID>>("A1"); },
            [&](SearchHandler<UID>& handler, bool finished) {
                EXPECT_TRUE(finished);
                if (!row.error.empty()) {
                    EXPECT_EQ(failure(handler), row.error);
                    return;
                }
                EXPECT_EQ(handler.takeResult().ranges(), row.result);
            });
    }
    SearchHandler<SequenceNumber> bySequence("A2");
    testing::feedInPieces(bySequence, "* SEARCH 2\r\nA2 OK\r\n", {});
    EXPECT_TRUE(bySequence.takeResult().contains(SequenceNumber{2}));
}

TEST(SearchHandler, TracesItsCountsOnlyAtTraceLevel) {
    auto logger = log::labelledLogger("Ostrel.IMAP.SearchHandler");
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
    sink->set_pattern("%v");
    auto saved = logger->sinks();
    logger->sinks() = {sink};
    auto run = [] {
        SearchHandler<UID> handler("A1");
        testing::feedInPieces(handler, "* SEARCH 5 3 5\r\nA1 OK\r\n", {});
    };
    logger->set_level(spdlog::level::debug);
    run();
    EXPECT_TRUE(sink->last_formatted().empty());
    logger->set_level(spdlog::level::trace);
    run();
    logger->set_level(spdlog::level::info);
    logger->sinks() = saved;
    EXPECT_EQ(sink->last_formatted(),
              (std::vector<std::string>{"Extracted 3 message identifiers from search response\n",
                                        "Search complete, returning 3 results\n"}));
}

TEST(CopyAndMoveHandlers, ReadCOPYUIDWhereTheServerSendsIt) {
    struct Row {
        const char* name;
        bool move;
        std::string transcript;
        CopyResult result;
        std::string error;
    };
    for (const auto& row : std::vector<Row>{
             {"copy ranges as written",
              false,
              "A3 OK [COPYUID 9 4,7:8 41:43] Done\r\n",
              {9, {{4, 4}, {7, 8}}, {{41, 43}}},
              ""},
             {"copy without code", false, "A3 OK Done\r\n", CopyResult::empty(), ""},
             {"copy refused",
              false,
              "A3 NO [TRYCREATE] No such mailbox\r\n",
              {},
              "Copy failed: NO [TRYCREATE] No such mailbox"},
             {"move, recorded: COPYUID in an untagged OK",
              true,
              testing::corpusFile("move.imap"),
              {1797449908, {{2, 3}}, {{1, 2}}},
              ""},
             {"move: the tagged COPYUID wins over an untagged one",
              true,
              "* OK [COPYUID 5 1 10] early\r\n* 1 EXPUNGE\r\nA032 OK [COPYUID 5 2 11] Done\r\n",
              {5, {{2, 2}}, {{11, 11}}},
              ""},
             {"move: an untagged OK without COPYUID reports nothing", true,
              "* OK [HIGHESTMODSEQ 9] x\r\n* 1 EXPUNGE\r\nA032 OK Done\r\n", CopyResult::empty(), ""},
             {"move with tagged COPYUID",
              true,
              "* 1 EXPUNGE\r\nA032 OK [COPYUID 5 1:3,7 20:23] Done\r\n",
              {5, {{1, 3}, {7, 7}}, {{20, 23}}},
              ""},
             {"move refused", true, "A032 NO [CANNOT] no\r\n", {}, "Command failed: Move failed: NO [CANNOT] no"},
         }) {
        SCOPED_TRACE(row.name);
        auto check = [&](CopyHandler& handler, bool finished) {
            EXPECT_TRUE(finished);
            if (!row.error.empty()) {
                EXPECT_EQ(failure(handler), row.error);
                return;
            }
            EXPECT_EQ(handler.takeResult(), row.result);
        };
        if (row.move) {
            feedAtEverySplit(
                row.transcript, [] { return std::make_unique<MoveHandler>("A032"); }, check);
        } else {
            feedAtEverySplit(
                row.transcript, [] { return std::make_unique<CopyHandler>("A3"); }, check);
        }
    }
    CopyHandler recorded("A031");
    testing::feedInPieces(recorded, testing::corpusFrom("copy.imap", "A031"), {});
    EXPECT_EQ(recorded.takeResult(), (CopyResult{1797449907, {{1, 1}}, {{2, 2}}}));
}

TEST(StoreAndExpungeHandlers, IgnoreEchoesAndClassifyRefusals) {
    feedAtEverySplit(
        "* 1 FETCH (FLAGS (\\Seen) UID 4)\r\nA4 OK Store completed\r\n",
        [] { return std::make_unique<StoreHandler>("A4"); },
        [](StoreHandler& handler, bool) { EXPECT_EQ(failure(handler), ""); });
    feedAtEverySplit(
        "A4 NO [READ-ONLY] no\r\n", [] { return std::make_unique<StoreHandler>("A4"); },
        [](StoreHandler& handler, bool) { EXPECT_EQ(failure(handler), "Store failed: NO [READ-ONLY] no"); });
    feedAtEverySplit(
        "* 2 EXPUNGE\r\nA4 BAD x\r\n", [] { return std::make_unique<ExpungeHandler>("A4"); },
        [](ExpungeHandler& handler, bool) { EXPECT_EQ(failure(handler), "Expunge failed: BAD x"); });
}

TEST(CopyResult, StoredFormAndMoveValues) {
    CopyResult withoutValidity{std::nullopt, {{1, 3}, {7, 7}}, {{20, 23}}};
    nlohmann::json json = withoutValidity;
    EXPECT_FALSE(json.contains("destinationUIDValidity"));
    EXPECT_EQ(json.get<CopyResult>(), withoutValidity);
    CopyResult zero{0, {}, {}};
    EXPECT_EQ(nlohmann::json(zero).get<CopyResult>(), zero);
    EXPECT_NE(zero, CopyResult::empty());

    MessageMoveResult result{MessageMoveMethod::copyStoreExpunge, MessageMoveStage::storeAccepted, withoutValidity};
    json = result;
    EXPECT_EQ(json["stage"], "storeAccepted");
    EXPECT_EQ(json.get<MessageMoveResult>(), result);
    for (
        const char* bad :
        {R"({"method":"nativeMove","stage":"StoreAccepted","copy":{"sourceUIDs":[],"destinationUIDs":[]}})",
         R"({"method":"nativeMove","stage":"preCommand","copy":{"sourceUIDs":[]}})",
         R"({"method":"nativeMove","stage":"preCommand","copy":{"sourceUIDs":[{"lowerBound":4294967296,"upperBound":1}],"destinationUIDs":[]}})",
         R"({"method":"nativeMove","stage":"preCommand","copy":{"sourceUIDs":[{"lowerBound":-1,"upperBound":1}],"destinationUIDs":[]}})"}) {
        EXPECT_THROW(nlohmann::json::parse(bad).get<MessageMoveResult>(), nlohmann::json::exception) << bad;
    }
    EXPECT_FALSE(messageMoveStage("PreCommand"));
    EXPECT_EQ(messageMoveMethod("copyStoreDeferredExpunge"), MessageMoveMethod::copyStoreDeferredExpunge);

    using Case = IMAPMutationCommandError::Case;
    EXPECT_NE(IMAPMutationCommandError(Case::outcomeUnknown, "x"),
              IMAPMutationCommandError(Case::definitivelyRejected, "x"));
    MessageMoveError error(MessageMoveMethod::nativeMove, MessageMoveStage::preCommand, {Case::outcomeUnknown, "lost"},
                           CopyResult::empty());
    EXPECT_EQ(error.errorDescription(), "lost");
}

TEST(CopyResult, MutationFailuresAreClassified) {
    using Case = IMAPMutationCommandError::Case;
    struct Row {
        std::exception_ptr error;
        bool installed;
        Case expected;
    };
    auto imap = [](IMAPError::Case kind) { return std::make_exception_ptr(IMAPError(kind, "m")); };
    for (const auto& row : std::vector<Row>{
             {imap(IMAPError::Case::copyFailed), true, Case::definitivelyRejected},
             {imap(IMAPError::Case::emptyIdentifierSet), true, Case::definitivelyRejected},
             {imap(IMAPError::Case::timeout), true, Case::outcomeUnknown},
             {imap(IMAPError::Case::connectionFailed), false, Case::definitivelyRejected},
             {std::make_exception_ptr(std::runtime_error("write")), true, Case::outcomeUnknown},
             {std::make_exception_ptr(IMAPMutationCommandError(Case::outcomeUnknown, "kept")), false,
              Case::outcomeUnknown},
         }) {
        EXPECT_EQ(classifyMutationError(row.error, row.installed).kind(), row.expected);
    }
    EXPECT_STREQ(classifyMutationError(imap(IMAPError::Case::storeFailed), true).what(), "Store failed: m");
}

} // namespace
} // namespace ostrel::imap
