/* Splitting endpoint URLs into scheme, host, port and path. */
#include <string>

#include "foundationstack.h"

// Cuts an endpoint URL into its parts by position: the scheme ends at the first colon, the
// authority runs from after "//" to the next slash, and the rest is the path. Outputs are written
// only once every check has passed, so a false return leaves the caller's values untouched; a null
// output pointer is skipped.
bool FoundationStack::parseURL(std::string url, std::string* scheme, std::string* host, unsigned short* port,
                               std::string* path) {
    const size_t colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    const size_t slashes = url.find("//");
    if (slashes == std::string::npos) return false;
    const size_t authority = slashes + 2;
    const size_t pathSlash = url.find('/', authority);
    const size_t authorityEnd = pathSlash == std::string::npos ? url.size() : pathSlash;

    std::string hostText;
    size_t portStart = std::string::npos;  // none
    if (authority >= url.size() || url[authority] == '/') {
        // No host and no port.
    } else if (url[authority] == '[') {
        size_t lastColon = std::string::npos;
        size_t i = authority + 1;
        bool closed = false;
        for (; i < url.size() && url[i] != '/'; ++i) {
            if (url[i] == ':') lastColon = i;
            // A bracket closes the host only after a colon, so "[::1]:4841" gives host "::1",
            // while "[abc]:4841" goes to the branch below and keeps its brackets.
            if (url[i] == ']' && lastColon != std::string::npos) {
                closed = true;
                break;
            }
        }
        if (closed) {
            hostText = url.substr(authority + 1, i - authority - 1);
            if (i + 1 < url.size() && url[i + 1] == ':') portStart = i + 2;
        } else {
            const size_t hostEnd = lastColon != std::string::npos ? lastColon : i;
            hostText = url.substr(authority, hostEnd - authority);
            if (lastColon != std::string::npos) portStart = lastColon + 1;
        }
    } else {
        const size_t lastColon = url.rfind(':', authorityEnd == 0 ? 0 : authorityEnd - 1);
        // Without a port, the backward search lands on the scheme's colon, which lies before the
        // authority and must not count.
        if (lastColon != std::string::npos && lastColon >= authority) {
            hostText = url.substr(authority, lastColon - authority);
            portStart = lastColon + 1;
        } else {
            hostText = url.substr(authority, authorityEnd - authority);
        }
    }

    unsigned long portValue = 4840;
    if (portStart != std::string::npos && portStart < authorityEnd) {
        const std::string portText = url.substr(portStart, authorityEnd - portStart);
        portValue = 0;
        for (char c : portText) {
            if (c < '0' || c > '9') return false;
            portValue = portValue * 10 + static_cast<unsigned long>(c - '0');
            // Checked at each digit so that a long run of digits cannot overflow the sum.
            if (portValue > 65535) return false;
        }
        if (portValue > 65535) return false;
    }
    if (scheme != nullptr) *scheme = url.substr(0, colon);
    if (host != nullptr) *host = hostText;
    if (port != nullptr) *port = static_cast<unsigned short>(portValue);
    if (path != nullptr) *path = pathSlash == std::string::npos ? "" : url.substr(pathSlash + 1);
    return true;
}
