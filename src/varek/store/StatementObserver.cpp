#include "varek/store/StatementObserver.h"

namespace varek::store {

namespace {

StatementObserver& installed() {
    static StatementObserver observer;
    return observer;
}

} // namespace

void setStatementObserver(StatementObserver observer) { installed() = std::move(observer); }

const StatementObserver* currentStatementObserver() { return installed() ? &installed() : nullptr; }

} // namespace varek::store
