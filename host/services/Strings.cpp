#include "host/services/Strings.h"

#include "host/services/DataTypes.h"
#include "host/services/Guard.h"
#include "host/services/ServiceTable.h"

#include <cstring>

namespace host {

namespace {

// Length in bytes of the well-formed UTF-8 sequence at `at`, or 1 for a byte
// that starts none.
std::size_t sequenceLength(const std::string& text, std::size_t at)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 1;
    uint32_t min = 0;
    uint32_t code = 0;
    if (lead < 0x80)
        return 1;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        min = 0x80;
        code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        min = 0x800;
        code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        min = 0x10000;
        code = lead & 0x07;
    } else {
        return 1;
    }
    if (at + length > text.size())
        return 1;
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80)
            return 1;
        code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not characters.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 1;
    return length;
}

} // namespace

std::size_t characterCount(const std::string& text)
{
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size(); at += sequenceLength(text, at))
        ++count;
    return count;
}

std::size_t characterOffset(const std::string& text, std::size_t index)
{
    std::size_t at = 0;
    for (std::size_t i = 0; i < index && at < text.size(); ++i)
        at += sequenceLength(text, at);
    return at;
}

namespace {

HxString* stringMake() { return newString(); }

// Encoding 0 (UTF-8, which 7-bit text is too) is the only one there is; a
// call naming another, or with a length below -1, leaves the string as it was.
void stringSetText(HxString* s, const char* text, int32_t length, int32_t encoding)
{
    if (!live(s) || encoding != 0 || length < -1)
        return;
    if (!text) {
        s->text.clear();
        return;
    }
    s->text.assign(text, length == -1 ? std::strlen(text) : static_cast<std::size_t>(length));
}

HxString* stringCopy(const HxString* s) { return live(s) ? newString(s->text) : nullptr; }

int32_t stringLength(const HxString* s) { return live(s) ? static_cast<int32_t>(characterCount(s->text)) : 0; }

// Positions are in characters. `start` and `end` pick the characters
// [start, end) of `other`; -1 (or any negative value) for start means its
// beginning, for end its end. Positions past the end clamp to the end, a
// negative insert position to the beginning.
void stringInsert(HxString* s, int32_t position, const HxString* other, int32_t start, int32_t end)
{
    if (!live(s) || !live(other))
        return;
    const std::string& from = other->text;
    const std::size_t first = start < 0 ? 0 : characterOffset(from, static_cast<std::size_t>(start));
    const std::size_t last = end < 0 ? from.size() : characterOffset(from, static_cast<std::size_t>(end));
    if (last <= first)
        return;
    // A copy first: `other` may be `s` itself.
    const std::string piece = from.substr(first, last - first);
    const std::size_t at = position < 0 ? 0 : characterOffset(s->text, static_cast<std::size_t>(position));
    s->text.insert(at, piece);
}

} // namespace

void fillStringServices(HxHostServices& table)
{
    table.stringMake = guarded<stringMake>;
    table.stringSetText = guarded<stringSetText>;
    table.stringCopy = guarded<stringCopy>;
    table.stringLength = guarded<stringLength>;
    table.stringInsert = guarded<stringInsert>;
    table.stringRelease = guarded<release<HxString, deleteString>>;
}

} // namespace host
