#!/bin/sh
# Builds for Windows on an x86-64 Debian host and checks the build under wine: windows-x64
# (x86_64-w64-mingw32) or windows-x86 (i686-w64-mingw32, SSE2 doubles, large-address-aware).
# Installs the MinGW-w64 cross compiler, wine, GoogleTest's source and xxHash's header where they
# are missing, and builds GMP and MPFR for the target (tools/windows_deps.sh, cached in the build
# folder). Then runs, as the target, under a wine prefix of its own in the build folder: the
# numeric checksums (the ones the correctly rounded results give), the unit, extended-format and
# round-trip tests, round trips through the programs (both formats), round trips across targets
# with the host's build (each decodes what the other wrote, both alphabets) when the corpus is
# there, and the golden cases on small sources when ../shared/golden is there.
# usage: tools/windows_check.sh windows-x64|windows-x86   (also: tools/cross_check.sh TARGET)
set -e
cd "$(dirname "$0")/.."
. tools/cross_common.sh
case "${1:-}" in
windows-x64) triple=x86_64-w64-mingw32 compiler=g++-mingw-w64-x86-64-posix wines="wine wine64" ;;
windows-x86) triple=i686-w64-mingw32 compiler=g++-mingw-w64-i686-posix wines="wine wine64 wine32:i386" ;;
*) usage "windows-x64|windows-x86" ;;
esac
target=$1

need=""
command -v "$triple-g++-posix" >/dev/null 2>&1 || need="$compiler"
for package in $wines; do
    dpkg -s "$package" >/dev/null 2>&1 || need="$need $package"
done
command -v cmake >/dev/null 2>&1 || need="$need cmake"
command -v python3 >/dev/null 2>&1 || need="$need python3"
command -v g++ >/dev/null 2>&1 || need="$need g++"
[ -f /usr/include/xxhash.h ] || need="$need libxxhash-dev"
[ -f /usr/src/googletest/CMakeLists.txt ] || need="$need googletest"
foreign=""
case "$need" in *:i386*) foreign=i386 ;; esac
install_packages "$foreign" $need

build="build-cross-$target"
sh tools/windows_deps.sh "$triple" "$build/deps"
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="cmake/$triple.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DOSTR_WINDOWS_DEPS="$(pwd)/$build/deps/prefix" >/dev/null
cmake --build "$build" -j"$(nproc)" --target ostr unostr unit_tests extended_tests \
    roundtrip_tests numeric_checksum numeric_checksum_portable

# A wine prefix of the build's own, made on the first run (some seconds); no dialogs for the
# .NET and HTML runtimes, which nothing here needs.
WINEPREFIX="$(pwd)/$build/wine"
WINEDEBUG=-all
WINEDLLOVERRIDES="mscoree=d;mshtml=d"
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
work=$(mktemp -d)
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
wrap_programs wine .exe
run() {
    wine "$@"
}

check_checksums .exe
# One server for the prefix until the end (the trap ends it): otherwise it ends seconds after
# its last program, and the golden check's parallel runs can start the next one together. The
# server the prefix was made with is ended first, as only a new one takes the setting.
wineserver -k || true # none may be left by now
wineserver -w
wineserver -p
# A model of the default 512 MiB budget reserves about 1.5 GiB of address space, and wine gives a
# 32-bit program two free ranges of 1 and 2 GiB: there, the test that holds two such models at
# once cannot start its second, and a flipped header bit can ask for a trie that no range holds,
# refused as out of memory, which the corruption test does not expect of a damaged file.
units="*" rounds=""
if [ "$target" = windows-x86 ]; then
    units="-FastMixersTest.ByteThatOnlyADeepContextKnows"
    rounds=":CorruptionTest.EveryPrefixAndBitFlip"
fi
run "$build/tests/unit_tests.exe" --gtest_brief=1 --gtest_filter="$units"
run "$build/tests/extended_tests.exe" --gtest_brief=1
run "$build/tests/roundtrip_tests.exe" --gtest_brief=1 --gtest_filter="-*Slow*:*Corpus*$rounds"
round_trip_sample "" "/o3" "/m0" "/b1 /j3"
# The file layer: a name beyond ASCII (UTF-8 here, UTF-16 at the system), a destination that
# exists already (replaced through MoveFileExW), pipes in binary mode, and no temporary file
# left behind.
mkdir "$work/files"
cp samples/lighthouse.txt "$work/files/phare é ü.txt"
echo old >"$work/files/kept.ari"
"$work/ostr" -q "$work/files/phare é ü.txt" "$work/files/kept.ari"
"$work/unostr" -q "$work/files/kept.ari" "$work/files/ÿ back"
cmp "$work/files/ÿ back" samples/lighthouse.txt
"$work/ostr" -q - - <samples/lighthouse.txt | "$work/unostr" -q - - | cmp - samples/lighthouse.txt
[ "$(ls "$work/files" | wc -l)" -eq 3 ] || { ls -a "$work/files"; exit 1; }
echo "$target: round trips exact"

corpus=../shared/corpus
if [ -d "$corpus" ]; then
    # The host's programs: the default build's where it is there, else the programs alone.
    host=build
    if [ ! -x "$host/ostr" ] || [ ! -x "$host/unostr" ]; then
        host="build-cross-$target-host"
        cmake -S . -B "$host" -DCMAKE_BUILD_TYPE=Release -DOSTR_TESTS=OFF >/dev/null
        cmake --build "$host" -j"$(nproc)" --target ostr unostr >/dev/null
    fi
    # paper4 and alice29.txt hold only bytes below 123, obj1 and paper1 others too; /b1 writes
    # frames.
    for file in calgary/paper4 canterbury/alice29.txt calgary/obj1 "calgary/paper1 /b1"; do
        source=$corpus/${file%% *}
        options=""
        [ "$file" = "${file#* }" ] || options=${file#* }
        "$work/ostr" -q $options "$source" "$work/windows.ari"
        "$host/ostr" -q $options "$source" "$work/host.ari"
        cmp "$work/windows.ari" "$work/host.ari"
        "$host/unostr" -q "$work/windows.ari" "$work/from-windows"
        "$work/unostr" -q "$work/host.ari" "$work/from-host"
        cmp "$work/from-windows" "$source"
        cmp "$work/from-host" "$source"
    done
    echo "$target: the same files as $host's programs, each decoded by the other"
else
    echo "$target: no corpus beside the repository: the round trips across targets skipped"
fi
check_golden
