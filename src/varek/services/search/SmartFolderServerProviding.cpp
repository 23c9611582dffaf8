#include "varek/services/search/SmartFolderServerProviding.h"

namespace varek::services {

model::SmartFolderServerPredicate imapSearchPredicate(const SmartFolderServerPredicate& predicate) {
    using From = SmartFolderServerPredicate::Kind;
    using To = model::SmartFolderServerPredicate;
    std::vector<To> operands;
    for (const auto& child : predicate.children())
        operands.push_back(imapSearchPredicate(child));
    const auto text = [&](To::Kind kind) { return To::matching(kind, predicate.textValue()); };
    const auto date = [&](To::Kind kind) {
        return To::dated(kind, std::chrono::time_point_cast<std::chrono::system_clock::duration>(predicate.dateValue()));
    };
    switch (predicate.kind()) {
    case From::from: return text(To::Kind::from);
    case From::to: return text(To::Kind::to);
    case From::cc: return text(To::Kind::cc);
    case From::subject: return text(To::Kind::subject);
    case From::body: return text(To::Kind::body);
    case From::sentBefore: return date(To::Kind::sentBefore);
    case From::sentSince: return date(To::Kind::sentSince);
    case From::negation: return To::joined(To::Kind::not_, std::move(operands));
    case From::conjunction: return To::joined(To::Kind::and_, std::move(operands));
    case From::disjunction: return To::joined(To::Kind::or_, std::move(operands));
    case From::all: return To{};
    case From::seen: return To::joined(To::Kind::seen, {});
    case From::unseen: return To::joined(To::Kind::unseen, {});
    case From::flagged: return To::joined(To::Kind::flagged, {});
    case From::unflagged: return To::joined(To::Kind::unflagged, {});
    }
    return To{};
}

} // namespace varek::services
