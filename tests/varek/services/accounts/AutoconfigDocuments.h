#pragma once
// Autoconfig documents for the discovery tests, built from their server
// elements.

#include <optional>
#include <string>
#include <string_view>

namespace varek::testing {

inline std::string autoconfigDocument(std::string_view servers) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<clientConfig version=\"1.1\">"
           "<emailProvider id=\"example.test\"><domain>example.test</domain>" +
           std::string(servers) + "</emailProvider></clientConfig>";
}

inline std::string autoconfigServer(std::string_view kind, std::string_view type, std::string_view host,
                                    std::string_view port, std::string_view socketType,
                                    std::optional<std::string_view> username = "%EMAILADDRESS%") {
    std::string xml = "<" + std::string(kind) + " type=\"" + std::string(type) + "\"><hostname>" + std::string(host) +
                      "</hostname><port>" + std::string(port) + "</port><socketType>" + std::string(socketType) +
                      "</socketType>";
    if (username) {
        xml += "<username>" + std::string(*username) + "</username>";
    }
    xml += "<authentication>password-cleartext</authentication></" + std::string(kind) + ">";
    return xml;
}

inline std::string autoconfigIMAP(std::string_view host, std::string_view port, std::string_view socketType,
                                  std::optional<std::string_view> username = "%EMAILADDRESS%") {
    return autoconfigServer("incomingServer", "imap", host, port, socketType, username);
}

inline std::string autoconfigSMTP(std::string_view host, std::string_view port, std::string_view socketType) {
    return autoconfigServer("outgoingServer", "smtp", host, port, socketType);
}

} // namespace varek::testing
