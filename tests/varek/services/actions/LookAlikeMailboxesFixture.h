#pragma once
// A scripted server that lists two mailboxes whose names decode alike:
// "Bad&Jjo" (no modified UTF-7, read as itself) and "Bad&-Jjo" (the encoding
// of that same text). Dovecot refuses the first name. The fixture stores an
// account of that server with both rows, and reads back which mailbox each
// command named.
#include "varek/store/persistence/MailEntityKeys.h"

#include "CoordinatorActionsFixture.h"
#include "support/ImapScriptServer.h"

#include <sstream>
#include <string>
#include <vector>

namespace varek::services::testing {

class LookAlikeMailboxesTest : public CoordinatorActionsTest {
protected:
    // Script steps of the scripted server.
    static inline const std::string capabilities = "IMAP4rev1 MOVE UIDPLUS";

    static std::vector<std::string> signInLines() {
        return {"S:* OK [CAPABILITY " + capabilities + "] scripted",
                "C:LOGIN",
                "S:{tag} OK [CAPABILITY " + capabilities + "] welcome",
                "C:CAPABILITY",
                "S:* CAPABILITY " + capabilities,
                "S:{tag} OK"};
    }

    static std::vector<std::string> select(const std::string& name, int exists, int validity) {
        return {"C:STATUS",
                "S:* STATUS \"" + name + "\" (MESSAGES " + std::to_string(exists) + " UNSEEN 0)",
                "S:{tag} OK",
                "C:SELECT",
                "S:* " + std::to_string(exists) + " EXISTS",
                "S:* OK [UIDVALIDITY " + std::to_string(validity) + "] ok",
                "S:* OK [UIDNEXT 20] ok",
                "S:{tag} OK [READ-WRITE] selected"};
    }

    // The header fetch of the observation, one message per UID; no Message-ID,
    // so the destination is not searched.
    static std::vector<std::string> headers(const std::vector<int>& uids, const std::string& flags = "") {
        std::vector<std::string> steps{"C:UID FETCH"};
        int sequence = 1;
        for (const int uid : uids)
            steps.push_back(
                "S:* " + std::to_string(sequence++) + " FETCH (UID " + std::to_string(uid) + " FLAGS (" + flags +
                ") INTERNALDATE \"17-Dec-2026 00:00:00 +0000\" ENVELOPE (NIL \"queued\" NIL NIL NIL NIL NIL "
                "NIL NIL NIL) BODYSTRUCTURE (\"text\" \"plain\" NIL NIL NIL \"7bit\" 2 1))");
        steps.push_back("S:{tag} OK fetched");
        return steps;
    }

    static std::vector<std::string> joined(const std::vector<std::vector<std::string>>& parts) {
        std::vector<std::string> all;
        for (const auto& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    }

    // A new coordinator whose connections go to `server`.
    void restartOn(const testkit::ImapScriptServer& server) {
        scriptedCACertPath = server.caCertPath();
        restartCoordinator();
    }

    struct Mailboxes {
        model::EmailAccount account;
        model::Mailbox inbox;
        model::Mailbox odd;
        model::Mailbox lookAlike;
        model::Mailbox solo;
    };

    // An enabled account of `server` with INBOX, "Bad&-Jjo" and "Bad&Jjo"
    // (the look-alike first, so that a lookup by path alone finds it), and
    // "Solo&Jjo", whose path no other mailbox shares.
    Mailboxes seed(const testkit::ImapScriptServer& server) {
        auto account = addEnabledAccount();
        account.setImapHost(server.host());
        account.setImapPort(server.port());
        account.setUsername("user");
        auto inbox = addMailbox(account, "INBOX", "inbox");
        inbox.setServerName("INBOX");
        inbox.setUidValidity(7);
        auto lookAlike = addMailbox(account, "Bad&Jjo");
        lookAlike.setServerName("Bad&-Jjo");
        lookAlike.setUidValidity(99);
        auto odd = addMailbox(account, "Bad&Jjo");
        odd.setServerName("Bad&Jjo");
        odd.setUidValidity(11);
        auto solo = addMailbox(account, "Solo&Jjo");
        solo.setServerName("Solo&Jjo");
        solo.setUidValidity(11);
        view_->save();
        return {account, inbox, odd, lookAlike, solo};
    }

    // What an action queued before the server's names were kept holds.
    static void forgetKeptNames(model::Message& row) {
        row.object().set(store::keys::message::pendingSourceMailboxServerName, std::optional<std::string>());
        row.object().set(store::keys::message::pendingDestinationMailboxServerName, std::optional<std::string>());
    }

    // A server message without a Message-ID.
    model::Message message(model::Mailbox mailbox, std::int64_t uid) {
        auto row = addStoredMessage(mailbox, uid, true);
        row.setMessageId(std::nullopt);
        return row;
    }

    static void queueDelete(model::Message& row, const model::Mailbox& mailbox) {
        row.setPendingActionRaw(std::string(rawValue(MessagePendingAction::remove)));
        row.setPendingActionStatusRaw("queued");
        row.setPendingSourceMailbox(mailbox);
        row.object().set(store::keys::message::pendingSourceUID, row.uid());
    }

    // The mailbox each STATUS, SELECT, MOVE, COPY, CREATE, SUBSCRIBE and
    // DELETE named, and both of a RENAME, in order.
    static std::vector<std::string> namedMailboxes(const testkit::ImapScriptServer& server) {
        std::vector<std::string> named;
        for (const auto& line : server.clientLines()) {
            std::istringstream words(line);
            std::string tag, verb, argument;
            words >> tag >> verb;
            if (verb == "UID") words >> verb;
            const auto unquoted = [](std::string argument) {
                if (argument.size() >= 2 && argument.front() == '"') return argument.substr(1, argument.size() - 2);
                return argument;
            };
            if (verb == "STATUS" || verb == "SELECT" || verb == "CREATE" || verb == "SUBSCRIBE" || verb == "DELETE") {
                words >> argument;
            } else if (verb == "MOVE" || verb == "COPY") {
                words >> argument >> argument;
            } else if (verb == "RENAME") {
                std::string target;
                words >> argument >> target;
                argument = unquoted(argument) + " " + unquoted(target);
            } else {
                continue;
            }
            named.push_back(verb + " " + unquoted(argument));
        }
        return named;
    }

    bool processPending(store::ObjectId account) {
        return onMainAwait([](std::shared_ptr<SyncCoordinator> coordinator, std::shared_ptr<store::ObjectContext> view,
                              store::ObjectId account) -> asio::awaitable<bool> {
            co_return co_await coordinator->actions().processPendingActions(
                model::EmailAccount(view->existingObject(account)));
        }(coordinator, view_, account));
    }

    std::int64_t count(const std::string& entity) {
        return onMain([&] { return view_->count(store::FetchRequest(entity)); });
    }
};

} // namespace varek::services::testing
