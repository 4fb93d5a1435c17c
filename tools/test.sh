#!/bin/sh
# Builds everything and runs the tests. The slow ones (whole corpus, every golden case, long
# inputs) run only when OSTR_TEST_LABELS=all, as in CI.
set -e
cd "$(dirname "$0")/.."
sh tools/setup.sh
# The emulation test needs qemu-user; it skips without it.
if ! command -v qemu-x86_64 >/dev/null 2>&1; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q qemu-user || true
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)"
if [ "${OSTR_TEST_LABELS:-}" = all ]; then
    ctest --test-dir build --output-on-failure -j"$(nproc)" -LE extra
else
    ctest --test-dir build --output-on-failure -j"$(nproc)" -LE 'slow|extra'
fi
