// What every request to the panel's server must pass before it reaches the
// node or a file: the panel is a local server, and a page of any site the
// user has open can send requests to it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace host::panel {

class RequestGuard {
public:
    // `token` is the secret part of the panel's URL; `root` the folder whose
    // files requests may name.
    RequestGuard(int port, std::string token, const std::filesystem::path& root);

    int port() const { return listenPort; }
    const std::string& token() const { return secret; }
    const std::filesystem::path& root() const { return rootFolder; }
    // http://127.0.0.1:<port>/<token>/
    std::string url() const;

    // The loopback address or localhost with the panel's port: a Host of
    // any other name is a page that rebound its own name to 127.0.0.1.
    bool hostAllowed(const std::string& host) const;
    // The panel's own page, as the browser names its origin.
    bool originAllowed(const std::string& origin) const;
    // The path below the token, or nullopt when the path does not start
    // with /<token>/ (or is /<token> alone).
    std::optional<std::string> pathBelowToken(const std::string& path) const;

    // A relative path naming a file inside the root: no absolute path, no
    // "..", and no link on the way that leads out of the root. Answers the
    // file's full path, or nullopt with `why` set.
    std::optional<std::filesystem::path> confine(const std::string& relative, std::string& why) const;

private:
    int listenPort;
    std::string secret;
    std::filesystem::path rootFolder; // canonical
};

// 32 hexadecimal digits from the system's random source.
std::string makeToken();

} // namespace host::panel
