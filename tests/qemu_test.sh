#!/bin/sh
# The encoder and decoder under qemu-x86_64, whose x87 unit is software: the same bytes as the
# native build, the golden outputs of the small cases, and exact round trips. Skips (77)
# without qemu-x86_64.
# usage: qemu_test.sh OSTR UNOSTR GOLDEN_DIR CORPUS_DIR
set -e
command -v qemu-x86_64 >/dev/null 2>&1 || exit 77
ostr=$(readlink -f "$1"); unostr=$(readlink -f "$2"); golden=$3; corpus=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '#!/bin/sh\nexec qemu-x86_64 %s "$@"\n' "$ostr" > "$work/ostr-qemu"
chmod +x "$work/ostr-qemu"
if [ -x "$golden/check" ] && [ -d "$corpus" ]; then
    "$golden/check" --match paper4 "$work/ostr-qemu"
else
    echo "qemu: no golden outputs or corpus beside the repository: their cases skipped"
fi
cd "$work"
printf 'the qemu round trip: \001\002\377 every byte value\n%.0s' 1 2 3 4 5 6 7 8 > mixed
for file in mixed "$corpus/canterbury/grammar.lsp"; do
    [ -f "$file" ] || { echo "qemu: $file not found: skipped"; continue; }
    for options in "" "/o3" "/m0"; do
        qemu-x86_64 "$ostr" $options "$file" emulated.ari >/dev/null
        "$ostr" $options "$file" native.ari >/dev/null
        cmp emulated.ari native.ari
        qemu-x86_64 "$unostr" emulated.ari emulated.out >/dev/null
        cmp emulated.out "$file"
    done
done
echo "qemu: identical bytes"
