// Host strings: UTF-8 text, measured and indexed in characters.
#pragma once

#include <cstddef>
#include <string>

namespace host {

// Characters are the code points of well-formed UTF-8 sequences; every byte
// that does not belong to one (8-bit text in another encoding, a broken
// sequence) counts as one character of its own.
std::size_t characterCount(const std::string& text);

// The byte offset at which character `index` starts; the text's size for an
// index at or past the end.
std::size_t characterOffset(const std::string& text, std::size_t index);

} // namespace host
