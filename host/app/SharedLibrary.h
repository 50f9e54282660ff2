// The platform layer of the loader: shared libraries and the executable's
// own path. The only file with platform #ifdefs is SharedLibrary.cpp.
#pragma once

#include <string>

namespace host {

class SharedLibrary {
public:
    // Opens the library at the UTF-8 `path`; throws LoadError naming the
    // file and the system's reason.
    explicit SharedLibrary(const std::string& path);
    ~SharedLibrary();
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // The exported symbol, or null.
    void* symbol(const char* name) const;

private:
    void* handle = nullptr;
};

// Extension of shared libraries here: ".so", ".dylib" or ".dll".
const char* sharedLibrarySuffix();

// Full UTF-8 path of the running executable; empty when unknown.
std::string executablePath();

} // namespace host
