// The one guard of every hook thunk: nothing may unwind across the C
// boundary, so any exception a hook throws (an out-of-memory included)
// becomes that hook's failure answer.
#pragma once

namespace sdk {

// Runs `body` and answers its result, or `failure` when it throws.
template <typename Result, typename Body> Result guarded(Result failure, Body&& body) noexcept
{
    try {
        return body();
    } catch (...) {
        return failure;
    }
}

// The same for a hook that answers nothing.
template <typename Body> void guarded(Body&& body) noexcept
{
    try {
        body();
    } catch (...) {
    }
}

} // namespace sdk
