#!/bin/sh
# Neither program may use the x87 transcendental instructions, whose last bits vary by maker.
# objdump comes with the compiler's binutils, so without it the test fails rather than passes;
# a listing without the x87 instructions the programs do use is no disassembly to trust.
# usage: no_x87_test.sh PROGRAM...
command -v objdump >/dev/null 2>&1 || { echo "objdump not found"; exit 1; }
listing=$(mktemp)
trap 'rm -f "$listing"' EXIT
for program in "$@"; do
    objdump -d --no-show-raw-insn "$program" >"$listing" || { echo "$program: objdump failed"; exit 1; }
    grep -qw fldcw "$listing" || { echo "$program: no x87 code in the listing"; exit 1; }
    if grep -Ew 'fyl2x|fyl2xp1|f2xm1|fsin|fcos|fsincos|fptan|fpatan' "$listing"; then
        echo "$program: x87 transcendental instructions above"
        exit 1
    fi
done
echo "no x87 transcendental instructions in $*"
