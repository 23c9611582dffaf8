#pragma once
// Which D-Bus session bus the process talks to, settled before anything
// reaches for it.
//
// Qt connects to the session bus on the main thread, and waits for it there,
// the first time a widget asks (the menu bar looks for a desktop-wide menu).
// Two things would then hold the main thread, and with it every quit, for
// good: a bus address that leads to a bus that takes the connection and never
// answers (libdbus waits for its greeting without a time limit), and no bus
// address at all, where libdbus forks this multithreaded process to start a
// bus of its own and waits for the child's answer.

#include <chrono>
#include <string>

namespace varek::app {

class SessionBus {
public:
    static constexpr const char* addressVariable = "DBUS_SESSION_BUS_ADDRESS";
    // Refused at once by every D-Bus library: no bus for this process.
    static constexpr const char* noBusAddress = "disabled:";
    static constexpr std::chrono::milliseconds answerLimit{3000};

    enum class Probe {
        answers,
        // Nothing there: a connection fails at once.
        absent,
        // Taken but unanswered within the limit.
        silent,
        // An address of a kind not looked at; taken as it is.
        unknown,
    };

    // Whether the bus at `address` (a D-Bus address) answers a client's first
    // words within `limit`.
    static Probe probe(const std::string& address, std::chrono::milliseconds limit = answerLimit);

    // The per-user bus where the session's bus lives when the environment
    // names none: in the runtime folder.
    static std::string standardAddress();

    // Once per process, before the Qt application exists and before any other
    // thread reads the environment: without an address the standard one is
    // set, and a bus that does not answer is replaced with noBusAddress, so
    // every later connection fails at once instead of waiting.
    static void settleAddress();
};

} // namespace varek::app
