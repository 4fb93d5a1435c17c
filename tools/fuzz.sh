#!/bin/sh
# Builds the fuzz targets with clang and runs each for a bounded time (default 60 s) from the
# committed seeds; new inputs go to a scratch folder, crashes to build-fuzz/crash-*.
set -e
cd "$(dirname "$0")/.."
seconds="${1:-60}"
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
CXX=clang++ cmake -S . -B build-fuzz -DOSTR_FUZZ=ON -DOSTR_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target DecodeFuzzer RoundTripFuzzer
for target in DecodeFuzzer RoundTripFuzzer; do
    work="build-fuzz/corpus-$target"
    [ -d "tests/fuzz/seeds/$target" ] || { echo "no seeds for $target"; exit 1; }
    mkdir -p "$work"
    echo "== $target for ${seconds}s"
    build-fuzz/tests/fuzz/$target -max_total_time="$seconds" -max_len=4096 -timeout=20 \
        -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix=build-fuzz/crash-$target- \
        "$work" "tests/fuzz/seeds/$target" 2>&1 | grep -E "^(stat::|#[0-9]+ +DONE|==|SUMMARY|Done)" || true
    # Only crashes, leaks, timeouts and memory blow-ups fail; slow-unit notes do not.
    if ls build-fuzz/crash-$target-crash-* build-fuzz/crash-$target-leak-* \
        build-fuzz/crash-$target-timeout-* build-fuzz/crash-$target-oom-* >/dev/null 2>&1; then
        echo "$target found a failing input"; exit 1
    fi
done
