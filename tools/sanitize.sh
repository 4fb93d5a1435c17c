#!/bin/sh
# Builds with AddressSanitizer and UndefinedBehaviorSanitizer and runs the default tests.
set -e
cd "$(dirname "$0")/.."
sh tools/setup.sh
cmake -S . -B build-asan -DOSTR_SANITIZE=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-asan -j"$(nproc)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure -j"$(nproc)" -LE 'slow|extra'
