/*
 * Answers how much memory can be had now and whether stderr is a terminal, with one set of
 * definitions for Windows and another for everything else.
 */
#include "host/cli/Platform.h"

#if defined(_WIN32)
#include <io.h>
#include <stdio.h>
#include <windows.h>
#else
#include <fstream>
#include <limits>
#include <unistd.h>
#endif

namespace host::cli {

#if defined(_WIN32)

uint64_t availableMemory()
{
    MEMORYSTATUSEX status{};
    // GlobalMemoryStatusEx fails unless the structure's size is filled in beforehand.
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) ? static_cast<uint64_t>(status.ullAvailPhys) : 0;
}

bool stderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

#else

uint64_t availableMemory()
{
    // MemAvailable counts the page cache the kernel would give up; free
    // pages alone would understate it.
    std::ifstream meminfo("/proc/meminfo");
    std::string name;
    uint64_t kilobytes = 0;
    while (meminfo >> name >> kilobytes) {
        if (name == "MemAvailable:")
            return kilobytes * 1024;
        // Skips the unit behind the number, so that the next read starts at a name.
        meminfo.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    // Reached when the file or its MemAvailable line is absent.
    long pages = sysconf(_SC_AVPHYS_PAGES);
    long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0)
        return 0;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

bool stderrIsTerminal() { return isatty(STDERR_FILENO) != 0; }

#endif

} // namespace host::cli
