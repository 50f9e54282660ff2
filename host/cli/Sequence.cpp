/*
 * Turns file names with a frame-number token into paths, and reads the frame numbers given as
 * text. parsePattern splits a name around its single token, and path() puts a padded number back
 * between the two halves. parseFrameRange reads one entry; parseFrameList applies it to each entry
 * between commas, refuses frames listed twice and hands the ranges to a FrameList, which maps a
 * running index to a frame. A malformed name or list ends in usageError, while a malformed single
 * range gives an empty result for the caller to report.
 */
#include "host/cli/Sequence.h"

#include "host/cli/Failure.h"

#include <algorithm>
#include <charconv>
#include <numeric>

namespace host::cli {

namespace {

// Frame numbers stay far below what the pattern's formatting and the
// progress arithmetic could overflow.
constexpr int64_t maxFrame = 999999999;

std::optional<int64_t> parseNumber(const std::string& text, int64_t least)
{
    int64_t value = 0;
    auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number has to use up the whole text, so "12a" and " 12" are refused, as is a value too
    // large for 64 bits.
    if (text.empty() || error != std::errc() || stop != text.data() + text.size() || value < least || value > maxFrame)
        return std::nullopt;
    return value;
}

struct Token {
    std::size_t start = std::string::npos;
    std::size_t length = 0;
    int padding = 0;
};

// The runs of '#' or '@' and the "%d" / "%0Nd" tokens in a name.
std::vector<Token> tokensOf(const std::string& name)
{
    std::vector<Token> tokens;
    for (std::size_t at = 0; at < name.size();) {
        const char c = name[at];
        if (c == '#' || c == '@') {
            // A run consists of one repeated character: "##@@" makes two tokens, which
            // parsePattern then refuses.
            const std::size_t end = std::min(name.find_first_not_of(c, at), name.size());
            tokens.push_back({at, end - at, static_cast<int>(end - at)});
            at = end;
        } else if (c == '%') {
            std::size_t end = at + 1;
            while (end < name.size() && name[end] >= '0' && name[end] <= '9')
                ++end;
            // Any other '%' is an error, so a plain file name that passes through here cannot
            // contain a literal one.
            if (end >= name.size() || name[end] != 'd')
                usageError(name, "'%' in a frame pattern must be %d or %0Nd (e.g. %04d)");
            const std::string digits = name.substr(at + 1, end - at - 1);
            // "%04d" gives 4 and "%d" gives 1, which adds no zeros. At most three digits reach
            // stoi, so a long run cannot overflow it.
            const int padding = digits.empty() ? 1 : std::stoi(digits.substr(0, 3));
            if (padding < 1 || padding > 18)
                usageError(name, "the frame number's width in " + name.substr(at, end + 1 - at) +
                                     " must be between 1 and 18");
            tokens.push_back({at, end + 1 - at, padding});
            at = end + 1;
        } else {
            ++at;
        }
    }
    return tokens;
}

bool isSeparator(char c) { return c == '.' || c == '_' || c == '-'; }

} // namespace

std::string FramePattern::path(int64_t frame) const
{
    if (!isSequence())
        return head;
    std::string digits = std::to_string(frame);
    // The padding is a minimum: with 4, frame 7 becomes "0007" and frame 12345 keeps all its
    // digits.
    if (digits.size() < static_cast<std::size_t>(padding))
        digits.insert(0, padding - digits.size(), '0');
    return head + digits + tail;
}

FramePattern FramePattern::withLayer(const std::string& suffix) const
{
    FramePattern layer = *this;
    const std::size_t folder = head.find_last_of("/\\");
    const std::size_t nameStart = folder == std::string::npos ? 0 : folder + 1;
    // Keeps the separator next to the number: "shot." with suffix "glow" becomes "shot_glow.". A
    // separator that is the whole name so far does not count, and "shots/" becomes "shots/_glow_".
    if (head.size() > nameStart + 1 && isSeparator(head.back()))
        layer.head = head.substr(0, head.size() - 1) + "_" + suffix + head.back();
    else
        layer.head = head + "_" + suffix + "_";
    return layer;
}

FramePattern parsePattern(const std::string& name)
{
    FramePattern pattern;
    const std::vector<Token> tokens = tokensOf(name);
    // Without a token the whole name is the head, and path() returns it for every frame.
    if (tokens.empty()) {
        pattern.head = name;
        return pattern;
    }
    if (tokens.size() > 1)
        usageError(name, "more than one frame-number token ('#', '@' or %0Nd) in a frame pattern");
    pattern.head = name.substr(0, tokens.front().start);
    pattern.tail = name.substr(tokens.front().start + tokens.front().length);
    pattern.padding = tokens.front().padding;
    return pattern;
}

std::optional<FrameRange> parseFrameRange(const std::string& text)
{
    const std::size_t dash = text.find('-');
    if (dash == std::string::npos) {
        auto frame = parseNumber(text, 0);
        if (!frame)
            return std::nullopt;
        return FrameRange{*frame, *frame, 1};
    }
    std::string rest = text.substr(dash + 1);
    int64_t step = 1;
    // "1-9x2" splits into 1, 9 and 2. The 'x' is looked for behind the dash only, so "5x2" fails
    // as a number.
    const std::size_t by = rest.find('x');
    if (by != std::string::npos) {
        auto parsed = parseNumber(rest.substr(by + 1), 1);
        if (!parsed)
            return std::nullopt;
        step = *parsed;
        rest.resize(by);
    }
    auto first = parseNumber(text.substr(0, dash), 0);
    auto last = parseNumber(rest, 0);
    if (!first || !last || *first > *last)
        return std::nullopt;
    return FrameRange{*first, *last, step};
}

FrameList::FrameList(std::vector<FrameRange> ranges) : parts(std::move(ranges))
{
    // Records the index at which each range begins: counts of 3 and 2 give starts 0 and 3 and a
    // total of 5. The loop reads `parts` because `ranges` has been moved from.
    for (const FrameRange& range : parts) {
        starts.push_back(total);
        total += range.count();
    }
}

int64_t FrameList::at(int64_t index) const
{
    // Finds the last range that starts at or before the index: with starts 0 and 3, index 4 falls
    // in the second range at offset 1. The index must lie between 0 and the total less one; it is
    // not checked.
    const auto after = std::upper_bound(starts.begin(), starts.end(), index);
    const std::size_t range = static_cast<std::size_t>(after - starts.begin()) - 1;
    return parts[range].at(index - starts[range]);
}

namespace {

// The first frame two ranges share, if any. Frames a ≡ first (mod step)
// of both meet only where the firsts agree modulo the steps' gcd, and then
// once within every lcm; the range with the larger step is walked over
// one such period.
std::optional<int64_t> shared(const FrameRange& a, const FrameRange& b)
{
    const int64_t low = std::max(a.first, b.first);
    const int64_t high = std::min(a.last, b.last);
    if (low > high)
        return std::nullopt;
    const int64_t divisor = std::gcd(a.step, b.step);
    if ((a.first - b.first) % divisor != 0)
        return std::nullopt;
    const FrameRange& walked = a.step >= b.step ? a : b;
    const FrameRange& other = a.step >= b.step ? b : a;
    // Rounds up to the first walked frame not below `low`: from 1 in steps of 4 with low 6, (5 +
    // 3) / 4 = 2 steps lead to 9.
    int64_t frame = walked.first + (low - walked.first + walked.step - 1) / walked.step * walked.step;
    // For 1-20x4 and 3-21x6 the second is walked: 3 is not in the first, 9 is. The step limit
    // keeps long ranges from being walked to their end.
    for (int64_t walkedSteps = 0; frame <= high && walkedSteps <= other.step; frame += walked.step, ++walkedSteps)
        if (other.contains(frame))
            return frame;
    return std::nullopt;
}

} // namespace

FrameList parseFrameList(const std::string& text)
{
    const std::string subject = "--frames " + text;
    std::vector<FrameRange> ranges;
    std::size_t start = 0;
    // Runs once more after a trailing comma, so "1-3," is refused for its empty last entry.
    while (true) {
        const std::size_t comma = text.find(',', start);
        const std::string entry = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        auto range = parseFrameRange(entry);
        if (!range)
            usageError(subject, entry.empty() ? "expected A-B, A-BxS or N, and an entry is empty"
                                              : "expected A-B with 0 <= A <= B, A-BxS with a step S >= 1, or a "
                                                "single frame, each up to 999999999, not \"" +
                                                    entry + "\"");
        // Checked before the range is added, so the stored ranges never overlap. They keep the
        // order in which they were given.
        for (const FrameRange& earlier : ranges) {
            if (auto frame = shared(earlier, *range))
                usageError(subject, "frame " + std::to_string(*frame) + " is listed twice");
        }
        ranges.push_back(*range);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return FrameList(std::move(ranges));
}

} // namespace host::cli
