/*
 * Launches nothing itself: a URL or file that passes the checks is appended to the openedURLs of
 * the session's app services. open() checks just the spelling of the scheme, openFile() that the
 * path exists, and both answer false when there are no services to record in.
 */
#include "PivoraPlatform/Workspace.hpp"

#include <cctype>
#include <cstdio>

#include "PivoraPlatform/linux/session/SessionAppServices.hpp"

namespace pivora::platform {

namespace {

// "scheme:" with a scheme as URLs spell it: a letter, then letters, digits, "+", "-" or ".".
bool hasScheme(const std::string& url) {
    // The first colon ends the scheme, so "a/b:c" fails at its slash and ":x" for having no
    // scheme.
    const auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0 ||
        !std::isalpha(static_cast<unsigned char>(url[0])))
        return false;
    for (std::size_t i = 1; i < colon; ++i) {
        const auto c = static_cast<unsigned char>(url[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

// Every byte but the unreserved ones and "/" percent-encoded, as file URLs carry paths.
std::string fileURL(const std::filesystem::path& path, bool isDirectory) {
    std::string url = "file://";
    for (const unsigned char c : path.string()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            url += static_cast<char>(c);
        } else {
            // Room for "%", two hex digits and the closing NUL. A space becomes "%20"; a character
            // of several bytes is escaped byte by byte.
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            url += escaped;
        }
    }
    // A path given with a trailing slash still has it after normalizing, so it is not doubled.
    if (isDirectory && url.back() != '/') url += '/';
    return url;
}

bool record(std::string url) {
    auto* services = sessionAppServices();
    if (!services) return false;
    services->openedURLs.push_back(std::move(url));
    return true;
}

}  // namespace

Workspace& Workspace::shared() {
    // Never deleted, so the reference stays valid while other static objects are destroyed at
    // exit.
    static Workspace* workspace = new Workspace();
    return *workspace;
}

bool Workspace::open(const std::string& url) {
    return hasScheme(url) && record(url);
}

bool Workspace::openFile(const std::filesystem::path& path) {
    std::error_code error;
    const auto absolute = std::filesystem::absolute(path, error).lexically_normal();
    if (error || !std::filesystem::exists(absolute, error)) return false;
    return record(fileURL(absolute, std::filesystem::is_directory(absolute, error)));
}

}  // namespace pivora::platform
