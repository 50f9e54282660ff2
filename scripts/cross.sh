#!/usr/bin/env bash
# Builds the Windows x86-64, Windows x86, Linux aarch64 and macOS universal
# (x86-64 and arm64) deliverables from Debian and checks them:
#  - Windows: the plug-in DLL exports c4d_main alone and needs no MinGW
#    runtime DLL, the x86 engine does no x87 arithmetic, every test suite
#    runs under wine (x86-64 and x86), renders of the sample picture and the
#    kernels' maths match the Linux build's, halvix-host gives Linux's errors
#    and exit statuses (paths with spaces and non-ASCII characters included),
#    and the installed layout runs;
#  - Linux aarch64: every test suite runs under qemu, renders and the
#    kernels' maths match the x86-64 build's, halvix-host gives its errors and
#    exit statuses, and the plug-in has no fused multiply-add (nor has the
#    x86-64 one);
#  - macOS: the plug-in is a universal Mach-O dylib whose x86-64 and arm64
#    slices each export _c4d_main alone and load only libSystem and libc++,
#    the arm64 slice without fused multiply-add (it is built and inspected,
#    not run);
#  - a CPack archive of each.
# The native reference is the default preset's build; the built-in image
# back-end is also tested natively under the sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/setup.sh --cross

jobs=$(nproc)
checks="$root/build-cross-checks"
rm -rf "$checks"
mkdir -p "$checks"
passed=0
failed=0
pass() { echo "cross: ok: $*"; passed=$((passed + 1)); }
fail() { echo "cross: FAILED: $*"; failed=$((failed + 1)); }

# One wine prefix for the whole run, created while the builds run.
export WINEPREFIX="$root/build-wine" WINEDEBUG=-all
rm -rf "$WINEPREFIX"
wineboot -i >"$checks/wineboot.log" 2>&1 &
wineboot_pid=$!
trap 'wineserver -k 2>/dev/null || true' EXIT

# ---- builds, all at once ----------------------------------------------------
presets=(default builtin-images windows-x64 windows-x86 linux-arm64 macos)
declare -A targets=(
    [default]="halvix halvix-host image_diff math_probe"
    [builtin-images]="image_tests"
)
for preset in "${presets[@]}"; do
    cmake --preset "$preset" >"$checks/configure-$preset.log" 2>&1 ||
        { tail -20 "$checks/configure-$preset.log"; exit 1; }
done
declare -A build_pids
for preset in "${presets[@]}"; do
    target_args=()
    for t in ${targets[$preset]:-}; do target_args+=(--target "$t"); done
    cmake --build --preset "$preset" -j "$jobs" "${target_args[@]}" >"$checks/build-$preset.log" 2>&1 &
    build_pids[$preset]=$!
done
for preset in "${presets[@]}"; do
    if ! wait "${build_pids[$preset]}"; then
        grep -E "error|FAILED" "$checks/build-$preset.log" | head -20
        echo "cross: the $preset build failed (log: $checks/build-$preset.log)"
        exit 1
    fi
done
echo "cross: built ${presets[*]}"

linux_host="$root/build/bin/halvix-host"
image_diff="$root/build/bin/image_diff"
math_probe="$root/build/bin/math_probe"
declare -A win_dir=([win64]="$root/build-win64" [win32]="$root/build-win32")
declare -A win_objdump=([win64]=x86_64-w64-mingw32-objdump [win32]=i686-w64-mingw32-objdump)
arm64_dir="$root/build-arm64"
arm64_run="$root/platform/linux-arm64/run.sh"
objdump=$(command -v llvm-objdump-14 || command -v llvm-objdump)
lipo=$(command -v llvm-lipo-14 || command -v llvm-lipo)
dylib="$root/build-macos/plugins/halvix/halvix.dylib"

# ---- the Windows binaries --------------------------------------------------
for w in win64 win32; do
    dir=${win_dir[$w]}
    dll="$dir/plugins/halvix/halvix.dll"
    exports=$(${win_objdump[$w]} -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | tail -n +2 | awk 'NF {print $NF}')
    if [[ "$exports" == "c4d_main" ]]; then pass "$w halvix.dll exports c4d_main alone"; else fail "$w halvix.dll exports: $exports"; fi
    for binary in "$dll" "$dir/bin/halvix-host.exe"; do
        imports=$(${win_objdump[$w]} -p "$binary" | awk '/DLL Name:/ {print $3}' | sort -u | tr '\n' ' ')
        if grep -qiE "libstdc|libgcc|libwinpthread|zlib1|libz" <<<"$imports"; then
            fail "$w $(basename "$binary") needs MinGW runtime DLLs: $imports"
        else
            pass "$w $(basename "$binary") imports only system DLLs: $imports"
        fi
    done
done

# 32-bit x86 passes float and double results in x87's st(0), so loads and
# stores of st(0) are expected; arithmetic on the x87 stack is not.
x87=$(find "$root/build-win32/sdk" "$root/build-win32/source" -name '*.obj' -print0 |
    xargs -0 -n1 i686-w64-mingw32-objdump -d --no-show-raw-insn |
    grep -cE $'\t''f(add|sub|mul|div|sqrt|prem|scale|2xm1|yl2x|sin|cos|patan|ptan|rndint|abs|chs|i?com|ucom)[a-z]*( |$)' || true)
if [[ "$x87" == 0 ]]; then pass "win32 plug-in code does no x87 arithmetic (SSE2 maths)"; else fail "win32 plug-in code has $x87 x87 arithmetic instructions"; fi

# ---- fused multiply-adds ----------------------------------------------------------
# GCC and clang fuse a multiply and an add into one instruction on aarch64,
# and on x86-64 wherever FMA is enabled (as it is for AVX-512 code), unless
# told not to; the engine's results are defined with each product and sum
# rounded on its own. For each plug-in the pattern first has to find what
# its compiler emits where it may fuse, then finds nothing in the plug-in.
arm64_fused=$'\t''(fmadd|fmsub|fnmadd|fnmsub|fmla|fmls|fmlal2?|fmlsl2?|fnmla|fnmls|fmad|fmsb|fnmad|fnmsb|bfmlal[bt])'$'\t'
x86_fused=$'\t''vfn?m(add|sub)'
printf '%s\n' 'float one(float a, float b, float c) { return a * b + c; }' \
    'void many(float* r, const float* a, const float* b, int n) { for (int i = 0; i < n; ++i) r[i] -= a[i] * b[i]; }' \
    >"$checks/fusable.c"
fused_cases=( # name; pattern; compiler of the probe; disassembler; plug-in
    "arm64 halvix.so;$arm64_fused;aarch64-linux-gnu-gcc;aarch64-linux-gnu-objdump -d --no-show-raw-insn;$arm64_dir/plugins/halvix/halvix.so"
    "macos halvix.dylib's arm64 slice;$arm64_fused;clang-14 -target arm64-apple-macos11;$objdump -d --no-show-raw-insn --arch arm64;$dylib"
    "linux x86-64 halvix.so;$x86_fused;gcc -mfma;objdump -d --no-show-raw-insn;$root/build/plugins/halvix/halvix.so"
)
for c in "${fused_cases[@]}"; do
    IFS=';' read -r name pattern compiler disassembler plugin <<<"$c"
    $compiler -O2 -ffp-contract=fast -c "$checks/fusable.c" -o "$checks/fusable.o"
    probe=$($disassembler "$checks/fusable.o" | grep -cE "$pattern" || true)
    found=$($disassembler "$plugin" | grep -cE "$pattern" || true)
    if ((probe == 0)); then
        fail "$name: the fused multiply-add pattern misses what ${compiler%% *} emits"
    elif ((found == 0)); then
        pass "$name has no fused multiply-add (${compiler%% *} fuses $probe in the probe when allowed)"
    else
        fail "$name has $found fused multiply-adds"
    fi
done

# ---- the test suites under wine and qemu -------------------------------------
wait "$wineboot_pid" || { cat "$checks/wineboot.log"; exit 1; }
# The prefix is complete once its first server has ended. One persistent
# server then serves every run, so that parallel tests do not race to start
# it, and a first program starts wine's own services with no output of
# ours: services started from a test would hold its output pipe open.
wineserver -w
wineserver -p
wine cmd /c exit >/dev/null 2>&1 </dev/null
native_ctest() { ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1 ctest "$@"; }
for preset in windows-x64 windows-x86 linux-arm64 builtin-images; do
    # Under heavy parallel load wine now and then fails to start a program
    # ("ShellExecuteEx failed"), so a failed test gets a second run there.
    runner=(ctest --repeat until-pass:2)
    only=.
    if [[ $preset == builtin-images ]]; then
        runner=(native_ctest)
        only='^image\.'
    elif [[ $preset == linux-arm64 ]]; then
        runner=(ctest)
    fi
    if "${runner[@]}" --preset "$preset" -j "$jobs" -R "$only" >"$checks/ctest-$preset.log" 2>&1; then
        pass "$preset tests: $(grep -E 'tests passed' "$checks/ctest-$preset.log")"
    else
        sed -n '/The following tests FAILED/,$p' "$checks/ctest-$preset.log"
        fail "$preset tests: $(grep -E 'tests passed' "$checks/ctest-$preset.log" || echo 'did not run')"
    fi
done

# ---- Windows and Linux aarch64 against Linux x86-64 ------------------------------
cd "$checks"
others=(win64 win32 arm64)
run_program() { # platform, program, then its arguments
    local platform=$1 program=$2
    shift 2
    case $platform in
        linux) "$root/build/bin/$program" "$@" ;;
        arm64) "$arm64_run" "$arm64_dir/bin/$program" "$@" ;;
        *) wine "${win_dir[$platform]}/bin/$program.exe" "$@" ;;
    esac
}
run_host() { run_program "$1" halvix-host "${@:2}"; }

# Renders, the layers in the same file; each Windows result compared with
# Linux's value by value. The sample picture first, then OpenEXR and PNG
# inputs that the Linux host (native image back-end) wrote, which the Windows hosts
# read with their own back-end. The built-in back-end has no colour
# management, so the PNG goes through as stored on every platform.
"$linux_host" render -q --set lights=off -o input.exr
"$linux_host" render -q --set lights=off -o input.png
variants=(
    "defaults||"
    "wide shadows and discs||--set lights.radius=60 --set shadows=on --set shadows.radius=30 --set lights.disc=on --set lights.disc.radius=4"
    "largest radius||--set lights.radius=500 --set lights.threshold=0.5"
    "OpenEXR input|input.exr|--set shadows=on"
    "PNG input|input.png|--set shadows=on --colorspace raw"
)
for variant in "${variants[@]}"; do
    IFS='|' read -r name input options <<<"$variant"
    read -r -a settings <<<"$options"
    for p in linux "${others[@]}"; do
        run_host "$p" render -q --multilayer -o "render-$p.exr" ${input:+"$input"} "${settings[@]}" >/dev/null \
            2>"render-$p.err" || { fail "$p render ($name): $(tr -d '\r' <"render-$p.err")"; continue 2; }
    done
    for w in "${others[@]}"; do
        if comparison=$("$image_diff" render-linux.exr "render-$w.exr"); then
            pass "$w render ($name) against Linux: ${comparison#*: }"
        else
            fail "$w render ($name) against Linux: $comparison"
        fi
    done
done

# The settings panel's preview picture, as drawn.
for p in linux "${others[@]}"; do
    run_host "$p" preview -q -o "preview-$p.exr" --set shadows=on >/dev/null 2>&1 || fail "$p preview"
done
for w in "${others[@]}"; do
    if comparison=$("$image_diff" preview-linux.exr "preview-$w.exr"); then
        pass "$w preview against Linux: ${comparison#*: }"
    else
        fail "$w preview against Linux: $comparison"
    fi
done

# The maths library: the kernels the engine builds for every radius must be
# identical; exp itself may differ in the last bit, reported here.
"$math_probe" hashes >probe-linux.txt
for w in "${others[@]}"; do
    run_program "$w" math_probe hashes | tr -d '\r' >"probe-$w.txt"
    kernels=$(paste -d' ' probe-linux.txt "probe-$w.txt" | awk '$2 != $5' | wc -l)
    exps=$(paste -d' ' probe-linux.txt "probe-$w.txt" | awk '$3 != $6' | wc -l)
    if [[ $kernels == 0 ]]; then
        pass "$w kernels of radius 0..500 identical to Linux's ($exps of 501 radii see exp differ somewhere)"
    else
        fail "$w kernels differ from Linux's for $kernels radii"
    fi
done
radii="1 2 3 8 25 100 250 500"
"$math_probe" values $radii >values-linux.txt
for w in "${others[@]}"; do
    run_program "$w" math_probe values $radii | tr -d '\r' >"values-$w.txt"
    if summary=$(python3 - values-linux.txt "values-$w.txt" <<'EOF'
import struct, sys
def bits(x):
    return struct.unpack('<q', struct.pack('<d', x))[0]
lines = [open(p).read().split('\n') for p in sys.argv[1:3]]
count = differ = worst_ulp = 0
worst_rel = 0.0
for a, b in zip(*lines):
    if not a:
        continue
    count += 1
    x, y = float.fromhex(a.split()[3]), float.fromhex(b.split()[3])
    if x != y:
        differ += 1
        worst_ulp = max(worst_ulp, abs(bits(x) - bits(y)))
        worst_rel = max(worst_rel, abs(x - y) / max(abs(x), abs(y)))
print(f"exp differs in {differ} of {count} kernel arguments (radii 1..500 sampled), "
      f"by at most {worst_ulp} ulp, {worst_rel:.3g} relative")
sys.exit(0 if worst_rel < 1e-6 else 1)
EOF
    ); then pass "$w $summary"; else fail "$w $summary"; fi
done

# The tool's errors and exit statuses, with relative paths so that the
# messages read the same on both; the detail a library adds in brackets is
# left out, since the image back-ends differ there.
cp "$root/res/preview.tif" "bild ä ö.tif"
mkdir -p "aus gabe ü"
printf 'just some words\n' >notes.txt
: >empty.exr
head -c 5000 "$root/res/preview.tif" >cut.tif
head -c 3000 input.png >cut.png
cases=(
    "render|bild ä ö.tif|-o|aus gabe ü/ergebnis é.exr"
    "render|bild ä ö.tif|-o|aus gabe ü/ergebnis é.png|--set|shadows=on"
    "render|fehlt ä.tif|-o|x.exr"
    "render|bild ä ö.tif|-o|fehlt ü/x.exr"
    "render|notes.txt|-o|x.exr"
    "render|empty.exr|-o|x.exr"
    "render|cut.tif|-o|x.exr"
    "render|cut.png|-o|x.exr"
    "render|--set|lights.radius=abc|-o|x.exr"
    "render|--set|nosuch=1|-o|x.exr"
    "render|--set|lights.radius=100000|-o|x.exr"
    "render|bild ä ö.tif|--frames|1-3|-o|x.exr"
    "preview|-o|vorschau ü.png"
    "params"
    "info"
    "bogus"
)
# Besides, the timing of a render and the plug-in's path differ.
normalise() { tr -d '\r' | sed -E 's/ \([^()]*\)$//; s/ in [0-9.]+ s:/ in T s:/; s/^plug-in .*/plug-in PATH/'; }
for c in "${cases[@]}"; do
    IFS='|' read -r -a args <<<"$c"
    run_host linux "${args[@]}" >case-linux.out 2>case-linux.err && status_linux=0 || status_linux=$?
    for w in "${others[@]}"; do
        run_host "$w" "${args[@]}" >case-other.out 2>case-other.err && status_other=0 || status_other=$?
        if [[ $status_linux == "$status_other" ]] &&
            diff <(normalise <case-linux.err) <(normalise <case-other.err) >/dev/null &&
            diff <(normalise <case-linux.out) <(normalise <case-other.out) >/dev/null; then
            pass "$w halvix-host ${args[*]}: exit $status_other, same output as Linux"
        else
            fail "$w halvix-host ${args[*]}: exit $status_other against Linux's $status_linux"
            diff <(normalise <case-linux.err) <(normalise <case-other.err) | head -6 || true
        fi
    done
done
run_host linux render -q --multilayer -o "aus gabe ü/linux é.exr" "bild ä ö.tif" >/dev/null 2>&1
for w in "${others[@]}"; do
    run_host "$w" render -q --multilayer -o "aus gabe ü/$w é.exr" "bild ä ö.tif" >/dev/null 2>&1
    if comparison=$("$image_diff" "aus gabe ü/linux é.exr" "aus gabe ü/$w é.exr"); then
        pass "$w render of a non-ASCII path against Linux: ${comparison##*: }"
    else
        fail "$w render of a non-ASCII path against Linux: $comparison"
    fi
done

# ---- installed layouts and archives ------------------------------------------
for w in win64 win32; do
    prefix="$checks/install $w ä"
    cmake --install "${win_dir[$w]}" --prefix "$prefix" >/dev/null
    if wine "$prefix/bin/halvix-host.exe" info | normalise >"installed-$w.txt" &&
        grep -qF "plug-in Z:${prefix//\//\\}\\plugins\\halvix\\halvix.dll" <(wine "$prefix/bin/halvix-host.exe" info) &&
        "$linux_host" info | normalise | diff - "installed-$w.txt" >/dev/null; then
        pass "$w installed host finds its plug-in under plugins/halvix/ (info as on Linux)"
    else
        fail "$w installed host: info differs from Linux's"
    fi
done
prefix="$checks/install arm64 ä"
cmake --install "$arm64_dir" --prefix "$prefix" >/dev/null
if "$arm64_run" "$prefix/bin/halvix-host" info >installed-arm64.txt &&
    grep -qxF "plug-in $prefix/plugins/halvix/halvix.so" installed-arm64.txt &&
    "$linux_host" info | normalise | diff - <(normalise <installed-arm64.txt) >/dev/null; then
    pass "arm64 installed host finds its plug-in under plugins/halvix/ (info as on Linux)"
else
    fail "arm64 installed host: info differs from Linux's"
fi
cd "$root"
for preset in windows-x64 windows-x86 linux-arm64 macos; do
    if cpack --preset "$preset" >"$checks/cpack-$preset.log" 2>&1; then
        archive=$(sed -n 's/.*package: \(.*\) generated.*/\1/p' "$checks/cpack-$preset.log")
        listing=$(python3 -c '
import sys, tarfile, zipfile
p = sys.argv[1]
names = zipfile.ZipFile(p).namelist() if p.endswith(".zip") else tarfile.open(p).getnames()
print("\n".join(names))' "$archive")
        case $preset in
            macos) library=halvix.dylib host="" ;;
            linux-arm64) library=halvix.so host=halvix-host ;;
            *) library=halvix.dll host=halvix-host.exe ;;
        esac
        needed=("plugins/halvix/$library" "plugins/halvix/res/preview.tif" "plugins/halvix/res/strings.json")
        [[ -n $host ]] && needed+=("bin/$host")
        missing=""
        for n in "${needed[@]}"; do grep -q "/$n\$" <<<"$listing" || missing+=" $n"; done
        if [[ -z $missing ]]; then pass "$preset archive $(basename "$archive") holds the plug-in folder${library:+ and $library}"; else fail "$preset archive lacks$missing"; fi
    else
        fail "$preset archive: cpack failed (log: $checks/cpack-$preset.log)"
    fi
done

# ---- macOS ------------------------------------------------------------------------
slices=$("$lipo" -archs "$dylib" | xargs)
if [[ $slices == "x86_64 arm64" ]]; then pass "macos halvix.dylib is universal: $("$lipo" -info "$dylib" | sed 's/.*: //')"; else fail "macos halvix.dylib slices: $slices"; fi
declare -A minimum_of=([x86_64]=10.13 [arm64]=11.0)
for arch in x86_64 arm64; do
    header=$("$objdump" --macho --private-header --arch "$arch" "$dylib")
    if grep -q "DYLIB" <<<"$header"; then pass "macos $arch slice is a Mach-O dylib"; else fail "macos $arch slice header: $header"; fi
    exports=$("$objdump" --macho --exports-trie --arch "$arch" "$dylib" | awk 'NF == 2 && $1 ~ /^0x/ {print $2}')
    if [[ "$exports" == "_c4d_main" ]]; then pass "macos $arch slice exports _c4d_main alone"; else fail "macos $arch slice exports: $exports"; fi
    dylibs=$("$objdump" --macho --dylibs-used --arch "$arch" "$dylib" | awk 'NR > 1 {print $1}' | grep -v '@rpath/halvix.dylib' | sort | tr '\n' ' ')
    if [[ "$dylibs" == "/usr/lib/libSystem.B.dylib /usr/lib/libc++.1.dylib " ]]; then pass "macos $arch slice loads only $dylibs"; else fail "macos $arch slice loads: $dylibs"; fi
    minimum=$("$objdump" --macho --private-headers --arch "$arch" "$dylib" | awk '/LC_VERSION_MIN_MACOSX|LC_BUILD_VERSION/ {found = 1} found && /^ *(version|minos) / {print $2; exit}')
    if [[ $minimum == "${minimum_of[$arch]}" ]]; then pass "macos $arch slice runs from macOS $minimum"; else fail "macos $arch slice minimum macOS: $minimum"; fi
done
# macOS on arm64 runs signed code only; ld64.lld signs the slice ad hoc.
if "$objdump" --macho --private-headers --arch arm64 "$dylib" | grep -q LC_CODE_SIGNATURE; then
    pass "macos arm64 slice carries an ad-hoc code signature"
else
    fail "macos arm64 slice is not signed"
fi

echo "cross: $passed passed, $failed failed"
((failed == 0))
