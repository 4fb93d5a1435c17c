#!/bin/sh
# Builds the fuzz targets with clang and runs each for a bounded time (default 60 s) from the
# committed seeds; new inputs go to a scratch folder, crashes to build-fuzz/crash-* (or the
# folder OSTR_FUZZ_BUILD names, for a build beside another).
set -e
cd "$(dirname "$0")/.."
seconds="${1:-60}"
build="${OSTR_FUZZ_BUILD:-build-fuzz}"
need=""
command -v clang++ >/dev/null 2>&1 || need="clang"
ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 ||
    need="$need libclang-rt-14-dev"
if [ -n "$need" ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -q
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q $need
fi
sh tools/setup.sh
CXX=clang++ cmake -S . -B "$build" -DOSTR_FUZZ=ON -DOSTR_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target DecodeFuzzer RoundTripFuzzer FramesFuzzer
for target in DecodeFuzzer RoundTripFuzzer FramesFuzzer; do
    work="$build/corpus-$target"
    [ -d "tests/fuzz/seeds/$target" ] || { echo "no seeds for $target"; exit 1; }
    mkdir -p "$work"
    echo "== $target for ${seconds}s"
    "$build/tests/fuzz/$target" -max_total_time="$seconds" -max_len=4096 -timeout=20 \
        -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$build/crash-$target-" \
        "$work" "tests/fuzz/seeds/$target" 2>&1 | grep -E "^(stat::|#[0-9]+ +DONE|==|SUMMARY|Done)" || true
    # Only crashes, leaks, timeouts and memory blow-ups fail; slow-unit notes do not.
    if ls "$build/crash-$target-crash-"* "$build/crash-$target-leak-"* \
        "$build/crash-$target-timeout-"* "$build/crash-$target-oom-"* >/dev/null 2>&1; then
        echo "$target found a failing input"; exit 1
    fi
done
