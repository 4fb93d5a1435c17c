#!/bin/sh
# Builds for another processor on an x86-64 Debian host and checks the build there: aarch64
# (64-bit ARM under qemu-user, Extended in software) or i686 (32-bit x86 on the host itself,
# the x87 without 128-bit integers). Installs the cross compiler and the target's libraries
# where they are missing, from Debian's multiarch packages. On Debian 12 every cross compiler
# conflicts with the metapackages gcc-multilib and g++-multilib, which apt then removes; nothing
# here builds with -m32, the two cross compilers live side by side, and the compiler's own
# 32-bit libraries (gcc-12-multilib) stay. Then runs, as the target: the numeric checksums (the
# ones the correctly rounded results give), the unit tests, the software extended format's
# tests, a round trip, the golden cases on small sources when ../shared/golden is there, and,
# with the corpus beside the repository, files written by the target decoded by this host's
# x86-64 build and the reverse.
# usage: tools/cross_check.sh aarch64|i686|windows-x64|windows-x86 (the last two: windows_check.sh)
set -e
cd "$(dirname "$0")/.."
. tools/cross_common.sh
case "${1:-}" in
windows-x64 | windows-x86) exec sh tools/windows_check.sh "$1" ;;
aarch64) triple=aarch64-linux-gnu arch=arm64 emulator=qemu-aarch64 ;;
i686) triple=i686-linux-gnu arch=i386 emulator= ;;
*) usage "aarch64|i686|windows-x64|windows-x86" ;;
esac
target=$1

need=""
command -v "$triple-g++" >/dev/null 2>&1 || need="g++-$triple"
[ -z "$emulator" ] || command -v "$emulator" >/dev/null 2>&1 || need="$need qemu-user"
for package in libmpfr-dev libgmp-dev libxxhash-dev libgtest-dev; do
    dpkg -s "$package:$arch" >/dev/null 2>&1 || need="$need $package:$arch"
done
install_packages "$arch" $need

build="build-cross-$target"
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="cmake/$triple.cmake" -DCMAKE_BUILD_TYPE=Release \
    >/dev/null
cmake --build "$build" -j"$(nproc)" --target ostr unostr unit_tests extended_tests \
    numeric_checksum numeric_checksum_portable

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
wrap_programs "$emulator" ""
run() {
    $emulator "$@"
}

check_checksums ""
run "$build/tests/unit_tests" --gtest_brief=1
run "$build/tests/extended_tests" --gtest_brief=1
round_trip_sample "" "/o3" "/m0"
echo "$target: round trips exact"
check_golden

# The same bytes from both encoders, and each decoder restores the other's files: corpus files
# of both alphabets (paper4 and alice29.txt hold only bytes below 123, obj1 and fields.c any),
# one of them in frames too. The host's programs are the default build's where it is there,
# else the programs alone.
if [ -d ../shared/corpus ]; then
    host=build
    if [ ! -x "$host/ostr" ] || [ ! -x "$host/unostr" ]; then
        host="build-cross-$target-host"
        cmake -S . -B "$host" -DCMAKE_BUILD_TYPE=Release -DOSTR_TESTS=OFF >/dev/null
        cmake --build "$host" -j"$(nproc)" --target ostr unostr >/dev/null
    fi
    for case in "calgary/paper4" "canterbury/alice29.txt" "calgary/obj1" "canterbury/fields.c" \
        "calgary/obj1 /b1"; do
        set -- $case
        source=../shared/corpus/$1
        shift
        "$work/ostr" /q "$@" "$source" "$work/target.ari"
        "$host/ostr" /q "$@" "$source" "$work/host.ari"
        cmp "$work/target.ari" "$work/host.ari"
        "$host/unostr" /q "$work/target.ari" "$work/from-target"
        cmp "$work/from-target" "$source"
        "$work/unostr" /q "$work/host.ari" "$work/from-host"
        cmp "$work/from-host" "$source"
    done
    echo "$target: the same files as $host's programs, each decoded by the other"
else
    echo "$target: no corpus beside the repository: the round trips across targets skipped"
fi
