/* Preloaded into the tool by its tests: makes every calloc and anonymous
   mmap (behind the host's memory service for the plug-in, which maps its
   large blocks) or every malloc (behind the host's own containers) of at
   least FAILING_ALLOCATOR_BYTES fail, as on a machine out of memory.
   FAILING_ALLOCATOR_CALL names the function: calloc (for both) or malloc. */
#define _GNU_SOURCE
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);

static size_t threshold(const char* call)
{
    const char* which = getenv("FAILING_ALLOCATOR_CALL");
    const char* bytes = getenv("FAILING_ALLOCATOR_BYTES");
    if (!which || !bytes || strcmp(which, call) != 0)
        return (size_t)-1;
    return (size_t)strtoull(bytes, NULL, 10);
}

void* malloc(size_t size)
{
    static size_t limit;
    static int known;
    if (!known) {
        limit = threshold("malloc");
        known = 1;
    }
    return size >= limit ? NULL : __libc_malloc(size);
}

void* calloc(size_t count, size_t size)
{
    static size_t limit;
    static int known;
    if (!known) {
        limit = threshold("calloc");
        known = 1;
    }
    return size != 0 && count >= limit / size ? NULL : __libc_calloc(count, size);
}

void* mmap(void* address, size_t length, int protection, int flags, int file, off_t offset)
{
    static size_t limit;
    static int known;
    if (!known) {
        limit = threshold("calloc");
        known = 1;
    }
    if ((flags & MAP_ANONYMOUS) && length >= limit)
        return MAP_FAILED;
    return (void*)syscall(SYS_mmap, address, length, protection, flags, file, offset);
}
