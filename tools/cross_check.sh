#!/bin/sh
# Builds for another processor on an x86-64 Debian host and checks the build there: aarch64
# (64-bit ARM under qemu-user, Extended in software) or i686 (32-bit x86 on the host itself,
# the x87 without 128-bit integers). Installs the cross compiler and the target's libraries
# where they are missing, from Debian's multiarch packages; on Debian 12, installing
# g++-aarch64-linux-gnu removes the metapackages gcc-multilib and g++-multilib. Then runs, as
# the target: the numeric checksums (the ones the correctly rounded results give), the unit
# tests, the software extended format's tests, a round trip, and the golden cases on small
# sources when ../shared/golden is there.
# usage: tools/cross_check.sh aarch64|i686|windows-x64|windows-x86 (the last two: windows_check.sh)
set -e
cd "$(dirname "$0")/.."
case "${1:-}" in
windows-x64 | windows-x86) exec sh tools/windows_check.sh "$1" ;;
aarch64) triple=aarch64-linux-gnu arch=arm64 emulator=qemu-aarch64 ;;
i686) triple=i686-linux-gnu arch=i386 emulator= ;;
*)
    echo "usage: $0 aarch64|i686|windows-x64|windows-x86" >&2
    exit 2
    ;;
esac
target=$1

need=""
command -v "$triple-g++" >/dev/null 2>&1 || need="g++-$triple"
[ -z "$emulator" ] || command -v "$emulator" >/dev/null 2>&1 || need="$need qemu-user"
for package in libmpfr-dev libgmp-dev libxxhash-dev libgtest-dev; do
    dpkg -s "$package:$arch" >/dev/null 2>&1 || need="$need $package:$arch"
done
if [ -n "$need" ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    dpkg --print-foreign-architectures | grep -qx "$arch" || $sudo dpkg --add-architecture "$arch"
    $sudo apt-get update -q
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q $need
fi

build="build-cross-$target"
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="cmake/$triple.cmake" -DCMAKE_BUILD_TYPE=Release \
    >/dev/null
cmake --build "$build" -j"$(nproc)" --target ostr unostr unit_tests extended_tests \
    numeric_checksum numeric_checksum_portable

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for program in ostr unostr; do
    printf '#!/bin/sh\nexec %s %s "$@"\n' "$emulator" "$(readlink -f "$build/$program")" \
        >"$work/$program"
    chmod +x "$work/$program"
done
run() {
    $emulator "$@"
}

expected=$(sed -n 's/^expected="\(.*\)"$/\1/p' tests/numeric_fma_test.sh)
for program in numeric_checksum numeric_checksum_portable; do
    printed=$(run "$build/tests/$program")
    echo "$target $program: $printed"
    [ "$printed" = "$expected" ] || { echo "expected: $expected"; exit 1; }
done
run "$build/tests/unit_tests" --gtest_brief=1
run "$build/tests/extended_tests" --gtest_brief=1
for options in "" "/o3" "/m0"; do
    "$work/ostr" $options samples/lighthouse.txt "$work/packed.ari" >/dev/null
    "$work/unostr" "$work/packed.ari" "$work/unpacked" >/dev/null
    cmp "$work/unpacked" samples/lighthouse.txt
done
echo "$target: round trips exact"
if [ -x ../shared/golden/check ] && [ -d ../shared/corpus ]; then
    ../shared/golden/check --quick "$work/ostr"
else
    echo "$target: no golden outputs or corpus beside the repository: their cases skipped"
fi
