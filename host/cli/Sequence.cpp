#include "host/cli/Sequence.h"

#include "host/cli/Failure.h"

#include <charconv>

namespace host::cli {

namespace {

// Frame numbers stay far below what the pattern's formatting and the
// progress arithmetic could overflow.
constexpr int64_t maxFrame = 999999999;

std::optional<int64_t> parseFrame(const std::string& text)
{
    int64_t value = 0;
    auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || stop != text.data() + text.size() || value < 0 || value > maxFrame)
        return std::nullopt;
    return value;
}

} // namespace

std::string FramePattern::path(int64_t frame) const
{
    if (!isSequence())
        return head;
    std::string digits = std::to_string(frame);
    if (digits.size() < static_cast<std::size_t>(padding))
        digits.insert(0, padding - digits.size(), '0');
    return head + digits + tail;
}

FramePattern parsePattern(const std::string& name)
{
    FramePattern pattern;
    std::size_t start = name.find('#');
    if (start == std::string::npos) {
        pattern.head = name;
        return pattern;
    }
    std::size_t end = name.find_first_not_of('#', start);
    if (end == std::string::npos)
        end = name.size();
    if (name.find('#', end) != std::string::npos)
        usageError(name, "more than one run of '#' in a frame pattern");
    pattern.head = name.substr(0, start);
    pattern.tail = name.substr(end);
    pattern.padding = static_cast<int>(end - start);
    return pattern;
}

std::optional<FrameRange> parseFrameRange(const std::string& text)
{
    std::size_t dash = text.find('-');
    if (dash == std::string::npos) {
        auto frame = parseFrame(text);
        if (!frame)
            return std::nullopt;
        return FrameRange{*frame, *frame};
    }
    auto first = parseFrame(text.substr(0, dash));
    auto last = parseFrame(text.substr(dash + 1));
    if (!first || !last || *first > *last)
        return std::nullopt;
    return FrameRange{*first, *last};
}

} // namespace host::cli
