/* Preloaded into the tool by its tests: the first rename, with which the
   tool moves a finished temporary file into place, first raises the signal
   numbered SIGNAL_ON_RENAME, as if it had come from outside while the file
   was being written. With RENAME_LOG set, every rename's source is appended
   to that file, one name a line. */
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

int rename(const char* from, const char* to)
{
    static int raised;
    const char* number = getenv("SIGNAL_ON_RENAME");
    if (number && !raised) {
        raised = 1;
        raise(atoi(number));
    }
    const char* log = getenv("RENAME_LOG");
    if (log) {
        FILE* file = fopen(log, "a");
        if (file) {
            fprintf(file, "%s\n", from);
            fclose(file);
        }
    }
    /* renameat is the system's own, on every architecture (aarch64 has no
       rename system call). */
    return renameat(AT_FDCWD, from, AT_FDCWD, to);
}
