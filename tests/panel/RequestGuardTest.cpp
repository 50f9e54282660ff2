// The rules every request passes: Host, Origin, token and file paths.

#include "host/panel/RequestGuard.h"

#include "tests/support/TempDir.h"

#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using host::panel::RequestGuard;

namespace {

// A fixed token of the same form as makeToken() gives, 32 lowercase hexadecimal digits, so that
// the expected URL and paths can be spelled out.
const std::string token = "0123456789abcdef0123456789abcdef";

TEST(RequestGuard, HostMustBeLoopbackWithThePanelsPort)
{
    TempDir dir;
    const RequestGuard guard(8123, token, dir.path());
    const std::pair<std::string, bool> cases[] = {
        {"127.0.0.1:8123", true},       {"localhost:8123", true},
        {"127.0.0.1", false},           {"localhost", false},
        {"127.0.0.1:8124", false},      {"evil.example:8123", false},
        {"localhost.evil:8123", false}, {"127.0.0.2:8123", false},
        {"[::1]:8123", false},          {"", false},
        {"LOCALHOST:8123", false},      {"127.0.0.1:8123 ", false},
        {"127.0.0.1:81234", false},     {"x.127.0.0.1:8123", false},
    };
    for (const auto& [host, allowed] : cases)
        EXPECT_EQ(guard.hostAllowed(host), allowed) << host;
}

TEST(RequestGuard, OriginMustBeThePanelsOwnPage)
{
    TempDir dir;
    const RequestGuard guard(8123, token, dir.path());
    // An origin is scheme, host and port with no path, so the form with a final slash is refused,
    // and so is the right host under https. Browsers send "null" for pages without a usable
    // origin, and it gets no exception.
    const std::pair<std::string, bool> cases[] = {
        {"http://127.0.0.1:8123", true},
        {"http://localhost:8123", true},
        {"", false},
        {"null", false},
        {"https://127.0.0.1:8123", false},
        {"http://127.0.0.1:8124", false},
        {"http://evil.example", false},
        {"http://127.0.0.1:8123/", false},
        {"http://127.0.0.1", false},
        {"file://", false},
        {"http://localhost:8123.evil", false},
    };
    for (const auto& [origin, allowed] : cases)
        EXPECT_EQ(guard.originAllowed(origin), allowed) << origin;
}

TEST(RequestGuard, PathsMustStartWithTheToken)
{
    TempDir dir;
    const RequestGuard guard(8123, token, dir.path());
    EXPECT_EQ(guard.url(), "http://127.0.0.1:8123/" + token + "/");
    // The result is optional: the page itself gives an empty string, which still counts as
    // accepted. Callers must ask whether there is a value, not whether the text is empty.
    EXPECT_EQ(guard.pathBelowToken("/" + token + "/"), "");
    EXPECT_EQ(guard.pathBelowToken("/" + token + "/api/change"), "api/change");
    // The token has to be the complete first segment with a slash after it. The bare token, a
    // longer segment that begins with it and a token further down the path all give no value.
    const std::string refused[] = {"/",
                                   "/api/change",
                                   "/" + token,
                                   "/" + token + "x/api",
                                   "/" + token.substr(1) + "/",
                                   "//" + token + "/",
                                   "/x/" + token + "/"};
    for (const std::string& path : refused)
        EXPECT_FALSE(guard.pathBelowToken(path)) << path;
}

TEST(RequestGuard, TokensAreFreshAndHexadecimal)
{
    // 32 hexadecimal digits hold 128 bits, so two random tokens that happen to be equal are no
    // practical cause for the last check to fail.
    const std::string first = host::panel::makeToken();
    EXPECT_EQ(first.size(), 32u);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(first, host::panel::makeToken());
}

// An expected nullopt means refusal. The path and the reason are both checked, since a refusal has
// to fill in why for the user.
void expectConfined(const RequestGuard& guard, const std::pair<std::string, std::optional<fs::path>>& entry)
{
    const auto& [path, expected] = entry;
    std::string why;
    const auto confined = guard.confine(path, why);
    EXPECT_EQ(confined, expected) << "'" << path << "': " << why;
    if (!expected) {
        EXPECT_FALSE(why.empty()) << path;
    }
}

TEST(RequestGuard, FilePathsStayInsideTheRoot)
{
    TempDir dir;
    const fs::path root = dir.path() / "root";
    // Only "out" exists below the root. The accepted cases name files and folders not yet made, as
    // an output path often does, so confine() must work without the target being there.
    fs::create_directories(root / "out");
    const RequestGuard guard(8123, token, root);
    // The guard gets the root as given but answers with resolved paths. The expected values
    // therefore start from the canonical root, which differs when the temporary folder is itself
    // reached through a link.
    const fs::path canonicalRoot = fs::canonical(root);

    // An empty path and "." would name the root itself and not a file in it, so both are refused.
    // The "####" in a frame pattern must come through unchanged.
    const std::pair<std::string, std::optional<fs::path>> cases[] = {
        {"settings.json", canonicalRoot / "settings.json"},
        {"out/shot.####.exr", canonicalRoot / "out" / "shot.####.exr"},
        {"./out/a.exr", canonicalRoot / "out" / "a.exr"},
        {"new/folder/a.exr", canonicalRoot / "new" / "folder" / "a.exr"},
        {"", std::nullopt},
        {".", std::nullopt},
        {"..", std::nullopt},
        {"../outside/secret.json", std::nullopt},
        {"out/../settings.json", std::nullopt}, // no ".." at all, even when it would stay inside
        {"out/..", std::nullopt},
        {(dir.path() / "outside.json").string(), std::nullopt},
        {"/etc/passwd", std::nullopt},
#ifdef _WIN32
        {"C:\\Windows\\win.ini", std::nullopt},
        {"C:win.ini", std::nullopt}, // relative to the drive's current folder, not to the root
        {"\\win.ini", std::nullopt},
        {"\\\\server\\share\\a.json", std::nullopt},
        {"out\\..\\..\\a.json", std::nullopt},
#endif
    };
    for (const auto& entry : cases)
        expectConfined(guard, entry);
}

#ifndef _WIN32
// Links are made only where the C++ library can make them.
TEST(RequestGuard, LinksMustNotLeadOutOfTheRoot)
{
    TempDir dir;
    const fs::path root = dir.path() / "root";
    const fs::path outside = dir.path() / "outside";
    fs::create_directories(root / "out");
    fs::create_directories(outside);
    std::ofstream(outside / "secret.json") << "{}";
    // Four links: a folder link that leads out, one that stays inside, a file link to an existing
    // outside file, and one whose outside target does not exist.
    fs::create_directory_symlink(outside, root / "away");
    fs::create_directory_symlink(root / "out", root / "here");
    fs::create_symlink(outside / "secret.json", root / "secret.json");
    fs::create_symlink(outside / "missing.json", root / "dangling.json");
    const RequestGuard guard(8123, token, root);
    const fs::path canonicalRoot = fs::canonical(root);

    // An accepted path comes back with its link resolved, so "here/a.exr" becomes "out/a.exr".
    // "away/new.json" does not exist, so its refusal must come from resolving the parent folder.
    const std::pair<std::string, std::optional<fs::path>> cases[] = {
        {"here/a.exr", canonicalRoot / "out" / "a.exr"}, // a link that stays inside
        {"away/secret.json", std::nullopt},
        {"away/new.json", std::nullopt},
        {"secret.json", std::nullopt},
        {"dangling.json", std::nullopt}, // writing through it would make its target
    };
    for (const auto& entry : cases)
        expectConfined(guard, entry);
}
#endif

} // namespace
