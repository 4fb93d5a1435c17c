#!/bin/sh
# The installed library as a C program meets it: installed from the build into a scratch
# prefix, a program that includes only ostr.h built through pkg-config and through the CMake
# package, its output compared byte for byte with the ostr program's; contexts on parallel
# threads; where the memory comes from; and the names both libraries show.
#
# usage: c_api_test.sh BUILD_DIR SOURCE_DIR OSTR VERSION CORPUS FILE...
# Besides the FILEs, a few files of CORPUS where it is there. For a build for another target, CC
# names its C compiler and OSTR_EMULATOR what runs its programs (empty where the host runs
# them itself).
set -e
build=$1
source=$2
ostr=$3
version=$4
corpus=$5
shift 5
for name in calgary/paper4 calgary/obj1 calgary/progc calgary/geo canterbury/fields.c; do
    [ -f "$corpus/$name" ] && set -- "$@" "$corpus/$name"
done
# Under the sanitizers the library carries their runtime, and the program must too.
sanitize=""
[ -n "${ASAN_OPTIONS:-}" ] && sanitize="-fsanitize=address,undefined"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
pc=$(find "$work/prefix" -name libostr.pc)
[ -n "$pc" ] || { echo "no libostr.pc installed"; exit 1; }
PKG_CONFIG_PATH=$(dirname "$pc")
export PKG_CONFIG_PATH
libdir=$(pkg-config --variable=libdir libostr)
cc=${CC:-cc}
run=${OSTR_EMULATOR:-}
"$cc" -std=c99 -Wall -Werror $sanitize -DOSTR_VERSION_EXPECTED="\"$version\"" \
    "$source/tests/c_api/roundtrip.c" $(pkg-config --cflags --libs libostr) -o "$work/roundtrip"
mkdir "$work/out"
LD_LIBRARY_PATH=$libdir $run "$work/roundtrip" "$work/out" "$@"
for file in "$@"; do
    $run "$ostr" /q "$file" "$work/expected.ari"
    cmp "$work/expected.ari" "$work/out/$(basename "$file").ari"
    $run "$ostr" /q /b1 "$file" "$work/expected.frames"
    cmp "$work/expected.frames" "$work/out/$(basename "$file").frames"
done
echo "pkg-config: $# files, the library's bytes are the program's"

cmake -S "$source/tests/c_api/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$work/prefix" \
    -DOSTR_VERSION_EXPECTED="$version" -DCMAKE_C_FLAGS="$sanitize" -DCMAKE_C_COMPILER="$cc" \
    >/dev/null
cmake --build "$work/consumer" >/dev/null
rm -rf "$work/out"
mkdir "$work/out"
LD_LIBRARY_PATH=$libdir $run "$work/consumer/roundtrip" "$work/out" "$@"
echo "find_package: the same"

# The README's example program, as written there.
awk '/^## Use from C/ { section = 1; next } /^## / { section = 0 }
     section && /^    #include <stdio.h>/ { code = 1 }
     code && !/^    / && !/^$/ { exit }
     code { sub(/^    /, ""); print }' "$source/README.md" >"$work/app.c"
grep -q ostr_decompress "$work/app.c" || { echo "no example program in the README"; exit 1; }
"$cc" $sanitize "$work/app.c" $(pkg-config --cflags --libs libostr) -o "$work/app"
LD_LIBRARY_PATH=$libdir $run "$work/app" | grep -q restored
echo "the README's example: built and run"

"$cc" -std=c99 -Wall -Werror -pthread $sanitize "$source/tests/c_api/parallel.c" \
    $(pkg-config --cflags --libs libostr) -o "$work/parallel"
LD_LIBRARY_PATH=$libdir $run "$work/parallel" "$@"

# The heap probe takes the C heap's place, which the sanitizers' runtime holds under them.
if [ -z "$sanitize" ]; then
    "$cc" -std=gnu11 -Wall -Werror "$source/tests/c_api/heap.c" \
        $(pkg-config --cflags --libs libostr) -o "$work/heap"
    LD_LIBRARY_PATH=$libdir $run "$work/heap" "$@"
fi

nm -D --defined-only "$libdir/libostr.so" | awk '$3 !~ /^ostr_/ { print; bad = 1 } END { exit bad }'
echo "exported: ostr_ names only"

# The static library's C++ names of its own are all in namespace ostr (or members of the C
# interface's records); the rest are the standard library's instantiations, and on 32-bit x86
# the compiler's position-independent code thunks. A name in the global namespace, such as one
# compiled here for the purpose, is caught.
foreign() {
    nm --defined-only --extern-only "$@" | awk 'NF == 3 { print $3 }' |
        grep -v -E '^(ostr_|DW\.ref\.|__x86\.get_pc_thunk\.)' |
        grep -v -E '^_Z(TV|TI|TS|GV|TH|TW)?Z?N?K?(4ostr|11ostr_stream|12ostr_context|St|S[abiosd]|9__gnu_cxx)' ||
        true
}
archive=$(find "$work/prefix" -name libostr.a)
[ -n "$archive" ] || { echo "no libostr.a installed"; exit 1; }
names=$(foreign "$archive")
[ -z "$names" ] || { echo "global names in libostr.a:"; echo "$names"; exit 1; }
printf 'namespace ostr { int Log2(int x) { return x; } }\nint Log2(int x) { return x; }\n' \
    >"$work/global.cpp"
c++ -c "$work/global.cpp" -o "$work/global.o"
[ "$(foreign "$work/global.o")" = "_Z4Log2i" ] || { echo "the name check misses a global"; exit 1; }
echo "libostr.a: no global C++ names of its own"
