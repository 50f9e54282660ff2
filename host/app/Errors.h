// Errors of the host application. Each message is one line that names the
// file or object concerned and what is wrong, fit for the command line.
#pragma once

#include <stdexcept>

namespace host {

// The plug-in could not be loaded or started.
class LoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A node, a render or a panel could not be made.
class HostError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace host
