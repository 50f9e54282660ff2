# Writes OUTPUT, a C++ source holding each of FILES (in folder SOURCE_DIR) as
# a PageFile; run at build time, so an edited page is rebuilt in.
set(entries "")
set(arrays "")
set(index 0)
foreach(name IN LISTS FILES)
    file(READ ${SOURCE_DIR}/${name} bytes HEX)
    string(LENGTH "${bytes}" hexLength)
    math(EXPR length "${hexLength} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${bytes}")
    if(name MATCHES "\\.html$")
        set(type "text/html; charset=utf-8")
    elseif(name MATCHES "\\.css$")
        set(type "text/css; charset=utf-8")
    elseif(name MATCHES "\\.js$")
        set(type "text/javascript; charset=utf-8")
    else()
        set(type "application/octet-stream")
    endif()
    string(APPEND arrays "const char file${index}[] = {${bytes}'\\0'};\n")
    string(APPEND entries "    {\"${name}\", \"${type}\", {file${index}, ${length}}},\n")
    math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUTPUT}.new "// Made by host/panel/EmbedPage.cmake from host/panel/page.
#include \"host/panel/PageFiles.h\"

namespace host::panel {

namespace {

${arrays}
const PageFile files[] = {
${entries}};

} // namespace

const PageFile* pageFile(std::string_view name)
{
    for (const PageFile& file : files) {
        if (file.name == name)
            return &file;
    }
    return nullptr;
}

} // namespace host::panel
")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
