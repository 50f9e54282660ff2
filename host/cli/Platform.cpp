#include "host/cli/Platform.h"

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#include <stdio.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace host::cli {

#if defined(_WIN32)

uint64_t physicalMemory()
{
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) ? static_cast<uint64_t>(status.ullTotalPhys) : 0;
}

bool stderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

int processId() { return _getpid(); }

#else

uint64_t physicalMemory()
{
    long pages = sysconf(_SC_PHYS_PAGES);
    long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0)
        return 0;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

bool stderrIsTerminal() { return isatty(STDERR_FILENO) != 0; }

int processId() { return static_cast<int>(getpid()); }

#endif

} // namespace host::cli
