#!/usr/bin/env bash
# Installs every Debian package that the build and the tests need.
# Idempotent and non-interactive: packages already present are skipped, and
# apt is not touched at all when nothing is missing.
#   scripts/setup.sh            the native build, tests and benchmarks
#   scripts/setup.sh --cross    also the Windows, macOS and Linux aarch64 cross builds
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config python3 git clang-format
    libopenimageio-dev openimageio-tools
    nlohmann-json3-dev libcli11-dev
    libgtest-dev libgmock-dev libbenchmark-dev libtbb-dev
    libcpp-httplib-dev
    chromium chromium-driver python3-selenium
    libstb-dev libtinyexr-dev
    clang libclang-rt-14-dev
)

if [[ "${1:-}" == "--cross" ]]; then
    packages+=(
        g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix libz-mingw-w64-dev
        googletest
        clang lld llvm libc++-dev libc++abi-dev
        wine wine64 wine32:i386
        g++-aarch64-linux-gnu zlib1g-dev:arm64 libc6-dev:arm64 qemu-user
    )
    # wine32, which runs the Windows x86 builds, is a package of the i386
    # architecture; the aarch64 build's zlib and the C headers of the macOS
    # build's arm64 slice are packages of arm64.
    for arch in i386 arm64; do
        if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
            echo "setup: adding the $arch architecture" >&2
            if [[ "$(id -u)" -ne 0 ]]; then sudo dpkg --add-architecture "$arch"; else dpkg --add-architecture "$arch"; fi
        fi
    done
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; then
        missing+=("$package")
    fi
done

sudo=""
if [[ "$(id -u)" -ne 0 ]]; then sudo="sudo"; fi
# Another package manager may hold apt's locks (an unattended upgrade, a
# second set-up run): wait for it rather than fail.
apt_waiting() {
    local tries=0 log
    log=$(mktemp)
    until $sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 "$@" >"$log" 2>&1; do
        if ! grep -q "Could not get lock\|Unable to acquire\|is another process using it" "$log" || ((++tries > 120)); then
            cat "$log" >&2
            rm -f "$log"
            return 1
        fi
        ((tries == 1)) && echo "setup: waiting for another package manager to finish" >&2
        sleep 5
    done
    rm -f "$log"
}

if ((${#missing[@]} > 0)); then
    echo "setup: installing ${missing[*]}" >&2
    apt_waiting update -qq
    apt_waiting install -y -qq --no-install-recommends "${missing[@]}"
fi

# Debian builds cpp-httplib's library for Linux alone; the cross builds use
# the header of Debian's source package, whole, with Debian's patches, as
# the header-only library it is upstream.
httplib_source=/usr/local/src/cpp-httplib
if [[ "${1:-}" == "--cross" && ! -f "$httplib_source/httplib.h" ]]; then
    echo "setup: fetching the source package of cpp-httplib for the cross builds" >&2
    if ! grep -rqs "^Types:.*deb-src\|^deb-src" /etc/apt/sources.list /etc/apt/sources.list.d/; then
        . /etc/os-release
        printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
            "$VERSION_CODENAME" | $sudo tee /etc/apt/sources.list.d/debian-sources.sources >/dev/null
    fi
    apt_waiting update -qq
    unpacked=$(mktemp -d)
    chmod 755 "$unpacked" # apt fetches as its own user
    (cd "$unpacked" && apt-get source -qq cpp-httplib >/dev/null)
    $sudo mkdir -p "$httplib_source"
    $sudo cp "$unpacked"/cpp-httplib-*/httplib.h "$unpacked"/cpp-httplib-*/LICENSE "$httplib_source/"
    rm -rf "$unpacked"
fi
