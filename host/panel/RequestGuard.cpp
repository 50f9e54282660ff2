/*
 * Decides which requests the panel answers and which files they may name. Host, Origin and token
 * are compared with the port and secret fixed at construction, and confine() turns a relative path
 * into a resolved one below the root or says why not.
 */
#include "host/panel/RequestGuard.h"

#include <random>

namespace fs = std::filesystem;

namespace host::panel {

// canonical() throws when the root does not exist, and resolves its links so that confine() can
// compare resolved paths with it.
RequestGuard::RequestGuard(int port, std::string token, const fs::path& root)
    : listenPort(port), secret(std::move(token)), rootFolder(fs::canonical(root))
{
}

std::string RequestGuard::url() const { return "http://127.0.0.1:" + std::to_string(listenPort) + "/" + secret + "/"; }

bool RequestGuard::hostAllowed(const std::string& host) const
{
    const std::string port = ":" + std::to_string(listenPort);
    return host == "127.0.0.1" + port || host == "localhost" + port;
}

bool RequestGuard::originAllowed(const std::string& origin) const
{
    const std::string port = ":" + std::to_string(listenPort);
    return origin == "http://127.0.0.1" + port || origin == "http://localhost" + port;
}

std::optional<std::string> RequestGuard::pathBelowToken(const std::string& path) const
{
    const std::string prefix = "/" + secret + "/";
    // A path shorter than the prefix is unequal too, so the token without its closing slash is
    // refused.
    if (path.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    return path.substr(prefix.size());
}

std::optional<fs::path> RequestGuard::confine(const std::string& relative, std::string& why) const
{
    const fs::path path = fs::u8path(relative);
    if (relative.empty()) {
        why = "no path given";
        return std::nullopt;
    }
    // A root name alone counts as well: on Windows, appending "C:x" could replace the root folder
    // instead of extending it.
    if (path.has_root_name() || path.has_root_directory()) {
        why = "absolute paths are not allowed; give a path inside the panel's folder";
        return std::nullopt;
    }
    for (const auto& part : path) {
        if (part == "..") {
            why = "'..' is not allowed; give a path inside the panel's folder";
            return std::nullopt;
        }
    }
    // Links are followed as the file system would follow them when the file
    // is written: the resolved place must still be inside the root.
    std::error_code error;
    // The weak form accepts parts that do not exist yet, so a new file can be named.
    const fs::path resolved = fs::weakly_canonical(rootFolder / path, error);
    if (error) {
        why = "cannot resolve the path: " + error.message();
        return std::nullopt;
    }
    // A link that leads nowhere resolves to itself, yet writing through it
    // would create its target, wherever that is.
    const fs::path named = rootFolder / path;
    if (fs::is_symlink(fs::symlink_status(named, error)) && !fs::exists(named, error)) {
        why = "is a link that leads nowhere";
        return std::nullopt;
    }
    // With root /a/b, a path resolved to /a/c/x becomes ../c/x and is refused by its first part;
    // "." would be the root itself.
    const fs::path inside = resolved.lexically_relative(rootFolder);
    if (inside.empty() || *inside.begin() == ".." || inside == ".") {
        why = "leads out of the panel's folder";
        return std::nullopt;
    }
    return resolved;
}

std::string makeToken()
{
    std::random_device source;
    std::uniform_int_distribution<int> digit(0, 15);
    std::string token;
    // 32 hex digits of 4 bits each make 128 random bits.
    for (int i = 0; i < 32; ++i)
        token += "0123456789abcdef"[digit(source)];
    return token;
}

} // namespace host::panel
