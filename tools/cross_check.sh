#!/bin/sh
# Builds for another processor on an x86-64 Debian host and checks the build there: aarch64
# (64-bit ARM under qemu-user, Extended in software) or i686 (32-bit x86 on the host itself,
# the x87 without 128-bit integers). Installs the cross compiler and the target's libraries
# where they are missing, from Debian's multiarch packages. On Debian 12 every cross compiler
# conflicts with the metapackages gcc-multilib and g++-multilib, which apt then removes; nothing
# here builds with -m32, the two cross compilers live side by side, and the compiler's own
# 32-bit libraries (gcc-12-multilib) stay. Then runs, as the target: the numeric checksums (the
# ones the correctly rounded results give), the unit tests, the software extended format's
# tests, a round trip, and the golden cases on small sources when ../shared/golden is there.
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
