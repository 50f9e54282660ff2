// The page's files (page/ in the sources), built into the tool so that the
// server never reads a file to answer a request for one.
#pragma once

#include <string_view>

namespace host::panel {

struct PageFile {
    std::string_view name; // as requested below the token: "index.html"
    std::string_view type; // Content-Type
    std::string_view body;
};

// Null when no page file has that name.
const PageFile* pageFile(std::string_view name);

} // namespace host::panel
