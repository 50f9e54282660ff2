#!/usr/bin/env bash
# Runs every check: the sources' formatting; every test suite in the normal
# build (the panel's page in headless Chromium included), then the same
# suites built with AddressSanitizer and UndefinedBehaviorSanitizer (any
# report fails the run); the engine's suite, the parallel-for's on the
# host's portable pool and the panel's renders under edits, under
# ThreadSanitizer; every fuzz target for a bounded time (scripts/fuzz.sh);
# then the Windows x86-64 and x86 builds with their suites under wine, the
# Linux aarch64 build with its suites under qemu, and the universal macOS
# plug-in built and inspected (scripts/cross.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

jobs=$(nproc)

# The C and C++ sources follow .clang-format.
git ls-files -z '*.cpp' '*.h' ':!cmake/' | xargs -0 clang-format --dry-run -Werror

cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"

cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
# The leak checker's tracking of __tls_get_addr misreads a dynamic TLS block
# of a library that the OpenImageIO module loads for colour conversion, and
# crashes at exit; without that tracking, leaks are still checked, with the
# threads' stacks and static TLS as roots.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:intercept_tls_get_addr=0 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --preset asan -j "$jobs"

cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" --target engine_tests parallel_tests panel_tests halvix
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest --preset tsan -j "$jobs" \
    -R '^(engine\.|parallel\.|panel\.RenderJobTest\.)'

scripts/fuzz.sh 45

scripts/cross.sh
