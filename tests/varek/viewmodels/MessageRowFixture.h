#pragma once
// Messages in one inbox of an in-memory store, with the stored crypto
// columns set by hand, for the row presentation and the row painter.
#include "varek/store/persistence/MailEntityKeys.h"

#include "../model/ModelStoreFixture.h"

#include <optional>
#include <string>

namespace varek::viewmodels::testing {

class MessageRowFixture : public model::testing::ModelStoreFixture {
protected:
    void SetUp() override {
        ModelStoreFixture::SetUp();
        account_ = makeAccount();
        inbox_ = makeMailbox(*account_, "INBOX", "inbox");
    }

    // A read message from "<from>@example.com" named `from`, previewing
    // "Snippet of <subject>".
    model::Message message(const std::string& from, const std::string& subject) {
        model::Message row = makeMessage(inbox_, nextUID_++);
        row.setFromName(from);
        row.setFromAddress(from + "@example.com");
        row.setSubject(subject);
        row.setSnippet("Snippet of " + subject);
        row.setIsRead(true);
        return row;
    }
    static void setRaw(model::Message& row, const store::AttributeKey<std::string>& key,
                       std::optional<std::string> value) {
        row.object().set(key, std::move(value));
    }

    std::optional<model::EmailAccount> account_;
    std::optional<model::Mailbox> inbox_;
    std::int64_t nextUID_ = 1;
};

} // namespace varek::viewmodels::testing
