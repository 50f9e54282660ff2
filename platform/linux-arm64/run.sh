#!/bin/sh
# Runs a program of the Linux aarch64 build under qemu's user-mode
# emulation, with the dynamic loader and the runtimes of Debian's cross
# toolchain. Its C library is named first on the search path: the arm64
# zlib package brings Debian's arm64 C library too, listed in the loader's
# cache, and a loader of one build with the C library of another hangs in
# pthread_create.
exec qemu-aarch64 -L /usr/aarch64-linux-gnu -E LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib "$@"
