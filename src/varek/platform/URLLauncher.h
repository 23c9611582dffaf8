#pragma once

#include <string>

namespace varek::platform {

// Opens a URL in the user's browser (or whatever handles its scheme). Behind
// an interface so that a test can stand in for the browser.
class URLLauncher {
public:
    virtual ~URLLauncher() = default;
    // Whether the hand-off started; what the browser does next is not known.
    virtual bool open(const std::string& url) = 0;
};

// Hands the URL to `xdg-open` from PATH as one argument (no shell). The
// opener runs detached, in a session of its own, with no descriptor of this
// process but /dev/null on 0-2, so that a listening socket of ours never
// lives on in the browser.
class XdgOpenLauncher final : public URLLauncher {
public:
    bool open(const std::string& url) override;
};

} // namespace varek::platform
