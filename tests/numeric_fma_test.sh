#!/bin/sh
# The numeric checksums of the default build and of the build that allows FMA, vector code and
# contraction: each must print the two checksums the correctly rounded results give, so that
# neither a silent program nor two equally wrong ones pass. Skips (77) on a processor without
# FMA, which cannot run the second build.
# usage: numeric_fma_test.sh DEFAULT_BUILD FMA_BUILD
expected="7a90471b95a271c2 4ee0cf1fb850fc54"
grep -qw fma /proc/cpuinfo || { echo "no FMA on this processor: skipped"; exit 77; }
status=0
for program in "$1" "$2"; do
    printed=$("$program") || { echo "$program: status $?"; status=1; continue; }
    echo "$program: $printed"
    [ "$printed" = "$expected" ] || { echo "expected: $expected"; status=1; }
done
exit $status
