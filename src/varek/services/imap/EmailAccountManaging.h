#pragma once
// The role of the per-account connection cache, as the application
// environment hands it out. Its operations are the cache's own and are
// declared with it; holders only keep the reference here.

namespace varek::services {

class EmailAccountManaging {
public:
    virtual ~EmailAccountManaging() = default;

protected:
    EmailAccountManaging() = default;
    EmailAccountManaging(const EmailAccountManaging&) = default;
    EmailAccountManaging& operator=(const EmailAccountManaging&) = default;
};

} // namespace varek::services
