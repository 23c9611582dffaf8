#pragma once
// A look at every statement the store runs, for tests of query plans.
#include <functional>
#include <string_view>

namespace varek::store {

// Told the SQL of every statement a connection opened while it is set
// starts (statements of triggers left out), on that connection's thread.
using StatementObserver = std::function<void(std::string_view sql)>;

// Sets (or, with an empty function, clears) the observer for connections
// opened from now on. Not for production use: set it before any store opens.
void setStatementObserver(StatementObserver observer);
const StatementObserver* currentStatementObserver();

} // namespace varek::store
