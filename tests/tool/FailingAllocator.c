/* Preloaded into the tool by its tests: makes every calloc (behind the
   host's memory service for the plug-in) or every malloc (behind the host's
   own containers) of at least FAILING_ALLOCATOR_BYTES answer null, as on a
   machine out of memory. FAILING_ALLOCATOR_CALL names the function. */
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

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
