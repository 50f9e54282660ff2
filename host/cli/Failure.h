// How the tool reports what went wrong: one line, "halvix-host: <subject>:
// <what>", and an exit status that tells a bad command line from a failure
// while working.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace host::cli {

enum ExitStatus : int {
    exitOk = 0,
    exitFailed = 1, // a file or the work itself failed
    exitUsage = 2,  // the command line asks for something that is not valid
};

class Failure : public std::runtime_error {
public:
    Failure(ExitStatus status, std::string subject, const std::string& what)
        : std::runtime_error(what), exitStatus(status), about(std::move(subject))
    {
    }
    ExitStatus status() const { return exitStatus; }
    const std::string& subject() const { return about; }

private:
    ExitStatus exitStatus;
    std::string about;
};

// Text as a message shows it: control characters (terminal escapes, line
// breaks) written as \xNN, so that a message stays one line that does
// nothing to the terminal.
inline std::string escaped(const std::string& text)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
            out += std::string("\\x") + digits[byte >> 4] + digits[byte & 15];
        else
            out += c;
    }
    return out;
}

// A value given by the user as a message shows it: escaped, and cut to 60
// characters with "..." after them.
inline std::string shownValue(const std::string& text)
{
    constexpr std::size_t longest = 60;
    const std::string out = escaped(text);
    return out.size() > longest ? out.substr(0, longest) + "..." : out;
}

[[noreturn]] inline void usageError(const std::string& subject, const std::string& what)
{
    throw Failure(exitUsage, subject, what);
}

[[noreturn]] inline void workError(const std::string& subject, const std::string& what)
{
    throw Failure(exitFailed, subject, what);
}

} // namespace host::cli
