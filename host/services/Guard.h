// Every entry of the service table runs through guarded: whatever the body
// throws (an out-of-memory included) becomes the call's failure value, so
// that nothing unwinds into the plug-in across the C boundary. The failure
// value is 0, 0.0 or null, nothing for a void call, or what `failure`
// answers for the same arguments.
#pragma once

#include <cstddef>
#include <type_traits>

namespace host {

template <auto body, auto failure = nullptr> struct Guard;

template <typename Result, typename... Args, Result (*body)(Args...), auto failure> struct Guard<body, failure> {
    static Result call(Args... args) noexcept
    {
        try {
            return body(args...);
        } catch (...) {
            if constexpr (std::is_null_pointer_v<decltype(failure)>)
                return Result();
            else
                return failure(args...);
        }
    }
};

template <auto body, auto failure = nullptr> constexpr auto guarded = &Guard<body, failure>::call;

} // namespace host
