/*
 * Opens a plug-in library through the system loader and finds the running executable's path, with
 * one implementation for Windows and one for the rest. Opening first runs checkWhole, which
 * compares the size the library's own headers imply with the file's real size, so a truncated file
 * becomes a LoadError before the loader maps it. Since the constructor throws whenever no handle
 * results, the other members can count on a loaded library. On Windows, paths cross from UTF-8 to
 * UTF-16 and back at each system call.
 */
#include "host/app/SharedLibrary.h"

#include "host/app/Errors.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__APPLE__)
#include <dlfcn.h>
#include <mach-o/dyld.h>
#include <vector>
#else
#include <dlfcn.h>
#include <unistd.h>
#include <vector>
#endif

namespace host {

namespace {

// How many bytes the headers of an ELF or PE library say the file holds (its
// program and section header tables and every segment or section), 0 for a
// file of another kind. A library cut short would have the system loader
// map pages past the file's end, and the process would die inside it.
uint64_t bytesNeeded(std::ifstream& file)
{
    // Gives exactly `count` bytes from offset `at`, or an empty string when the file ends sooner.
    // The clear() matters because a read past the end leaves the stream failed, and the following
    // seek and read would then fail too.
    const auto read = [&](uint64_t at, std::size_t count) {
        std::string bytes(count, '\0');
        file.clear();
        file.seekg(static_cast<std::streamoff>(at));
        file.read(bytes.data(), static_cast<std::streamsize>(count));
        if (!file)
            bytes.clear();
        return bytes;
    };
    // Assembles a little-endian number byte by byte, whatever the host's own byte order: 34 12
    // gives 0x1234. It doesn't check bounds, so callers test the string's size first.
    const auto le = [](const std::string& bytes, std::size_t at, std::size_t width) {
        uint64_t v = 0;
        for (std::size_t i = 0; i < width; ++i)
            v |= uint64_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
        return v;
    };
    const std::string head = read(0, 64);
    if (head.size() < 64)
        return 0;
    uint64_t needed = 0;
    // The literal is split because "\x7fE" would read the E as another hex digit. Byte 5 equal to
    // 1 means little-endian data, the only order `le` reads; a big-endian ELF file ends up with 0
    // and goes unchecked.
    if (head.compare(0, 4,
                     "\x7f"
                     "ELF") == 0 &&
        head[5] == 1) {
        const bool wide = head[4] == 2; // 64-bit
        const uint64_t phoff = wide ? le(head, 32, 8) : le(head, 28, 4);
        const uint64_t shoff = wide ? le(head, 40, 8) : le(head, 32, 4);
        const uint64_t phentsize = le(head, wide ? 54 : 42, 2), phnum = le(head, wide ? 56 : 44, 2);
        const uint64_t shentsize = le(head, wide ? 58 : 46, 2), shnum = le(head, wide ? 60 : 48, 2);
        // The two tables can lie in either order, so the one that ends later counts. With 10
        // section entries of 64 bytes at offset 1000, the file must hold at least 1640 bytes.
        needed = std::max(phoff + phentsize * phnum, shoff + shentsize * shnum);
        for (uint64_t i = 0; i < phnum; ++i) {
            const std::string entry = read(phoff + i * phentsize, std::size_t(phentsize));
            // 40 and 20 bytes are what the size fields below reach to. If the entry lies past the
            // file's end, `needed` already includes the table's end and is enough for checkWhole
            // to refuse the file.
            if (entry.size() < (wide ? 40u : 20u))
                return needed;
            const uint64_t offset = wide ? le(entry, 8, 8) : le(entry, 4, 4);
            // This is the segment's size in the file, not in memory; zero-filled data takes no
            // file space and must not count.
            const uint64_t size = wide ? le(entry, 32, 8) : le(entry, 16, 4);
            needed = std::max(needed, offset + size);
        }
    } else if (head.compare(0, 2, "MZ") == 0) {
        // In an MZ file the four bytes at 60 give the offset of the PE header. The 24 bytes read
        // there are the signature and the COFF header.
        const uint64_t pe = le(head, 60, 4);
        const std::string header = read(pe, 24);
        if (header.size() < 24 || header.compare(0, 4, std::string("PE\0\0", 4)) != 0)
            return 0;
        const uint64_t sections = le(header, 6, 2), optional = le(header, 20, 2);
        // The section table follows the optional header, whose length varies. With the PE header
        // at 128 and 240 optional bytes it starts at 392, and six sections of 40 bytes end it at
        // 632.
        const uint64_t table = pe + 24 + optional;
        needed = table + 40 * sections;
        for (uint64_t i = 0; i < sections; ++i) {
            const std::string section = read(table + 40 * i, 40);
            if (section.size() < 40)
                return needed;
            // Raw data offset plus raw data size, so again only what is stored in the file.
            needed = std::max(needed, le(section, 20, 4) + le(section, 16, 4));
        }
    }
    return needed;
}

void checkWhole(const std::string& path)
{
    std::ifstream file(std::filesystem::u8path(path), std::ios::binary);
    if (!file)
        return; // the loader says why
    file.seekg(0, std::ios::end);
    // tellg answers -1 on failure, which is clamped to 0 before the cast could turn it into a huge
    // size.
    const uint64_t size = static_cast<uint64_t>(std::max<std::streamoff>(0, file.tellg()));
    // A kind of file that bytesNeeded doesn't know gives 0, which never exceeds the size, so the
    // loader is left to judge it.
    if (bytesNeeded(file) > size)
        throw LoadError(path + ": not a loadable plug-in library (the file is truncated)");
}

} // namespace

#if defined(_WIN32)

namespace {

std::wstring widen(const std::string& text)
{
    if (text.empty())
        return {};
    // The first call only measures and the second fills. The explicit length keeps a terminating
    // null out of the count.
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

std::string narrow(const std::wstring& wide)
{
    if (wide.empty())
        return {};
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n, nullptr, nullptr);
    return text;
}

std::string lastErrorText()
{
    // Read before any other system call can replace the code.
    const DWORD code = GetLastError();
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the buffer
    // argument, hence the cast. It must be released with LocalFree, which accepts null when no
    // message was found.
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = buffer != nullptr ? narrow(buffer) : "error " + std::to_string(code);
    LocalFree(buffer);
    // System messages end in a full stop and a line break, which would spoil the parentheses the
    // caller puts around them.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.'))
        text.pop_back();
    return text;
}

} // namespace

SharedLibrary::SharedLibrary(const std::string& path)
{
    checkWhole(path);
    handle = LoadLibraryW(widen(path).c_str());
    if (handle == nullptr)
        throw LoadError(path + ": not a loadable plug-in library (" + lastErrorText() + ")");
}

SharedLibrary::~SharedLibrary() { FreeLibrary(static_cast<HMODULE>(handle)); }

void* SharedLibrary::symbol(const char* name) const
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

const char* sharedLibrarySuffix() { return ".dll"; }

std::string executablePath()
{
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        // A return equal to the buffer's size means the path was cut, so only a smaller one is
        // accepted. Otherwise the buffer doubles, from 260 to 520 and so on.
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return {};
        if (n < buffer.size()) {
            buffer.resize(n);
            return narrow(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

#else

SharedLibrary::SharedLibrary(const std::string& path)
{
    checkWhole(path);
    // Clears any older error, so that the text read after a failed dlopen belongs to this call.
    dlerror();
    // RTLD_NOW makes an unresolved function fail here instead of at its first call. RTLD_LOCAL
    // keeps the plug-in's symbols from resolving those of libraries loaded later.
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // Kept in a variable because reading the error also clears it; a second dlerror() would
        // answer null.
        const char* reason = dlerror();
        throw LoadError(path + ": not a loadable plug-in library (" + (reason != nullptr ? reason : "unknown reason") +
                        ")");
    }
}

SharedLibrary::~SharedLibrary() { dlclose(handle); }

void* SharedLibrary::symbol(const char* name) const { return dlsym(handle, name); }

const char* sharedLibrarySuffix()
{
#if defined(__APPLE__)
    return ".dylib";
#else
    return ".so";
#endif
}

std::string executablePath()
{
#if defined(__APPLE__)
    uint32_t size = 0;
    // With no room given, this call fails and stores the needed size in `size`.
    _NSGetExecutablePath(nullptr, &size);
    std::vector<char> buffer(size + 1, '\0');
    if (_NSGetExecutablePath(buffer.data(), &size) != 0)
        return {};
    return buffer.data();
#else
    std::vector<char> buffer(4096);
    for (;;) {
        // readlink adds no terminating null and cuts a long path silently. A completely filled
        // buffer is therefore taken as cut and doubled, and the string is built from the returned
        // length.
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return {};
        if (static_cast<size_t>(n) < buffer.size())
            return std::string(buffer.data(), static_cast<size_t>(n));
        buffer.resize(buffer.size() * 2);
    }
#endif
}

#endif

} // namespace host
