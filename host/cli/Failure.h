// How the tool reports what went wrong: one line, "halvix-host: <subject>:
// <what>", and an exit status that tells a bad command line from a failure
// while working.
#pragma once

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

[[noreturn]] inline void usageError(const std::string& subject, const std::string& what)
{
    throw Failure(exitUsage, subject, what);
}

[[noreturn]] inline void workError(const std::string& subject, const std::string& what)
{
    throw Failure(exitFailed, subject, what);
}

} // namespace host::cli
