/*
 * Reduces a truth table over switches to a short readable condition. Constant tables are answered
 * at once; otherwise the switches that matter are found, and those with one fixed state in all
 * enabled rows are split off as a common factor. What remains is minimised as a sum of products:
 * primeImplicants lists the candidate terms and smallestCover picks among them. Rows and terms
 * share one encoding, with bit i standing for names[i].
 */
#include "host/cli/Enabling.h"

#include <algorithm>

namespace host::cli {

namespace {

// A product term: for each switch in `care`, the state it must have.
struct Term {
    // Bits of `value` must lie within `care`, or the term covers nothing. Care 101 with value 001
    // means switch 0 on and switch 2 off, with switch 1 free; an empty `care` covers every row.
    uint32_t care = 0;
    uint32_t value = 0;

    bool covers(uint32_t row) const { return (row & care) == value; }
    int literals() const { return __builtin_popcount(care); }
};

std::string literal(const std::vector<std::string>& names, int bit, bool on)
{
    return (on ? "" : "not ") + names[static_cast<std::size_t>(bit)];
}

std::string render(const std::vector<std::string>& names, const Term& term)
{
    std::string text;
    for (int bit = 0; bit < static_cast<int>(names.size()); ++bit)
        if (term.care & (1u << bit))
            text += (text.empty() ? "" : " and ") + literal(names, bit, (term.value >> bit) & 1u);
    return text;
}

// The prime implicants of the rows of `f` inside `domain` (rows outside
// are don't-care), over the switches of `vars`.
std::vector<Term> primeImplicants(const std::vector<bool>& f, const Term& domain, uint32_t vars, int n)
{
    // True when no disabled row inside the domain is covered. Rows outside it are ignored because
    // the common factor, and-ed on later, already excludes them.
    auto implies = [&](const Term& term) {
        for (uint32_t row = 0; row < (1u << n); ++row)
            if (domain.covers(row) && term.covers(row) && !f[row])
                return false;
        return true;
    };
    std::vector<Term> implicants;
    // Subtracting one and masking steps through every subset of `vars` downwards: 101, 100, 001,
    // 000. The loop has to stop by hand at 0, since the next step would wrap round to `vars`.
    for (uint32_t care = vars;; care = (care - 1) & vars) {
        // The same walk over the subsets of `care` tries every on/off state of the chosen
        // switches.
        for (uint32_t value = care;; value = (value - 1) & care) {
            if (implies({care, value}))
                implicants.push_back({care, value});
            if (value == 0)
                break;
        }
        if (care == 0)
            break;
    }
    std::vector<Term> primes;
    for (const Term& term : implicants) {
        bool prime = true;
        for (int bit = 0; bit < n && prime; ++bit) {
            uint32_t mask = 1u << bit;
            if (term.care & mask) {
                Term wider{term.care & ~mask, term.value & ~mask};
                // Trying to drop one switch at a time is enough: if a term with several dropped
                // still implied the result, so would the one with just one of them dropped.
                prime = !implies(wider);
            }
        }
        if (prime)
            primes.push_back(term);
    }
    return primes;
}

// Checks only that no enabled row is missed. That the cover takes in no disabled row of the domain
// follows from its terms being implicants.
bool coversAll(const std::vector<bool>& f, const Term& domain, const std::vector<Term>& cover, uint32_t rows)
{
    for (uint32_t row = 0; row < rows; ++row)
        if (f[row] && domain.covers(row) &&
            std::none_of(cover.begin(), cover.end(), [&](const Term& t) { return t.covers(row); }))
            return false;
    return true;
}

// Fewest terms, then fewest literals; tried exhaustively while the primes are
// few (the conditions of real panels have a handful), greedily beyond.
std::vector<Term> smallestCover(const std::vector<bool>& f, const Term& domain, const std::vector<Term>& primes,
                                uint32_t rows)
{
    // With 16 primes the search below tries at most 65535 subsets.
    constexpr std::size_t exhaustiveLimit = 16;
    std::vector<Term> best;
    if (primes.size() <= exhaustiveLimit) {
        int bestLiterals = 0;
        for (uint32_t pick = 1; pick < (1u << primes.size()); ++pick) {
            std::vector<Term> cover;
            int literals = 0;
            for (std::size_t i = 0; i < primes.size(); ++i) {
                if (pick & (1u << i)) {
                    cover.push_back(primes[i]);
                    literals += primes[i].literals();
                }
            }
            // The cheap size comparison comes first, so that the walk over all rows runs only for
            // a cover that would improve on the best one.
            if ((best.empty() || cover.size() < best.size() ||
                 (cover.size() == best.size() && literals < bestLiterals)) &&
                coversAll(f, domain, cover, rows)) {
                best = cover;
                bestLiterals = literals;
            }
        }
        return best;
    }
    while (!coversAll(f, domain, best, rows)) {
        std::size_t bestGain = 0;
        const Term* pick = nullptr;
        for (const Term& term : primes) {
            std::size_t gain = 0;
            for (uint32_t row = 0; row < rows; ++row)
                if (f[row] && domain.covers(row) && term.covers(row) &&
                    std::none_of(best.begin(), best.end(), [&](const Term& t) { return t.covers(row); }))
                    ++gain;
            if (gain > bestGain) {
                bestGain = gain;
                pick = &term;
            }
        }
        // `pick` is set here because the primes together cover every enabled row of the domain, so
        // while one is still uncovered some prime has a gain.
        best.push_back(*pick);
    }
    return best;
}

} // namespace

std::string describeCondition(const std::vector<std::string>& names, const std::vector<bool>& enabled)
{
    const int n = static_cast<int>(names.size());
    const uint32_t rows = 1u << n;
    // The table must hold 2^n entries. Once both constant answers are ruled out, at least one
    // switch is relevant and at least one row is enabled, which the steps below rely on.
    bool any = false, all = true;
    for (uint32_t row = 0; row < rows; ++row) {
        any = any || enabled[row];
        all = all && enabled[row];
    }
    if (all)
        return "always";
    if (!any)
        return "never";

    // Switches whose state changes the answer somewhere.
    uint32_t relevant = 0;
    for (int bit = 0; bit < n; ++bit) {
        for (uint32_t row = 0; row < rows; ++row)
            if (enabled[row] != enabled[row ^ (1u << bit)])
                relevant |= 1u << bit;
    }
    // Switches with one state in every enabled row are factored out first.
    Term needed;
    // For "a and (b or c)", with a as bit 0, the enabled rows are 3, 5 and 7. Bit 0 is set in all
    // three, so a is needed, while b and c each vary and stay for the sum.
    for (int bit = 0; bit < n; ++bit) {
        uint32_t mask = 1u << bit;
        if (!(relevant & mask))
            continue;
        bool alwaysOn = true, alwaysOff = true;
        for (uint32_t row = 0; row < rows; ++row) {
            if (enabled[row]) {
                alwaysOn = alwaysOn && (row & mask);
                alwaysOff = alwaysOff && !(row & mask);
            }
        }
        // Both flags can't hold together, since at least one row is enabled.
        if (alwaysOn || alwaysOff) {
            needed.care |= mask;
            needed.value |= alwaysOn ? mask : 0;
        }
    }
    std::vector<std::string> parts;
    if (needed.care)
        parts.push_back(render(names, needed));

    const uint32_t rest = relevant & ~needed.care;
    if (rest) {
        // `rest` shares no switch with `needed`, so every term tried meets the domain somewhere
        // and none passes merely for want of rows.
        std::vector<Term> primes = primeImplicants(enabled, needed, rest, n);
        std::vector<Term> best = smallestCover(enabled, needed, primes, rows);
        // Shorter products come first, then those with lower switch bits, so simple conditions
        // lead the text.
        std::sort(best.begin(), best.end(), [](const Term& x, const Term& y) {
            return x.literals() != y.literals() ? x.literals() < y.literals() : x.care < y.care;
        });
        std::string sum;
        for (const Term& term : best) {
            std::string product = render(names, term);
            if (best.size() > 1 && term.literals() > 1)
                product = "(" + product + ")";
            sum += (sum.empty() ? "" : " or ") + product;
        }
        // Brackets are needed only when the sum is and-ed with a factor: a with the terms b and c
        // reads "a and (b or c)", but without a factor the sum stands bare.
        parts.push_back(parts.empty() || best.size() == 1 ? sum : "(" + sum + ")");
    }
    std::string text;
    for (const auto& part : parts)
        text += (text.empty() ? "" : " and ") + part;
    return text;
}

} // namespace host::cli
