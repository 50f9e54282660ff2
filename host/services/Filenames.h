// File names: paths as UTF-8 text.
#pragma once

#include <string>

namespace host {

// The folder of a file: the text before its last separator ('/', and also
// '\' on Windows), without trailing separators. The root keeps its separator
// ("/x" gives "/", "C:\x" gives "C:\"); a bare name lies in "."; "" gives "".
std::string directoryOf(const std::string& path);

} // namespace host
