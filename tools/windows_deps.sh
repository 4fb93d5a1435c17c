#!/bin/sh
# Builds GMP and MPFR for a MinGW-w64 target from Debian's source packages, which Debian ships
# for Linux only: static libraries and headers under FOLDER/prefix, the sources and build trees
# under FOLDER too (a cache: a second run with the libraries in place does nothing). Adds a
# deb-src entry beside each of the system's deb entries where apt has none, since apt-get source
# needs one. The codec links MPFR for the rare arguments its correctly rounded log2 and 2^f - 1
# settle exactly.
# usage: tools/windows_deps.sh x86_64-w64-mingw32|i686-w64-mingw32 FOLDER
set -e
triple=${1:-}
folder=${2:-}
case "$triple" in
x86_64-w64-mingw32 | i686-w64-mingw32) ;;
*)
    echo "usage: $0 x86_64-w64-mingw32|i686-w64-mingw32 FOLDER" >&2
    exit 2
    ;;
esac
[ -n "$folder" ] || { echo "usage: $0 TRIPLE FOLDER" >&2; exit 2; }
mkdir -p "$folder"
folder=$(cd "$folder" && pwd)
prefix="$folder/prefix"
if [ -f "$prefix/lib/libmpfr.a" ] && [ -f "$prefix/lib/libgmp.a" ]; then
    exit 0
fi

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
sources="$folder/sources"
if [ ! -d "$sources/gmp" ] || [ ! -d "$sources/mpfr" ]; then
    if ! apt-get source --print-uris gmp >/dev/null 2>&1; then
        # The deb entries' own lines, with Types: deb-src, in a file of their own.
        list=/etc/apt/sources.list.d/debian-sources-for-builds.sources
        for file in /etc/apt/sources.list.d/*.sources; do
            [ -f "$file" ] && [ "$file" != "$list" ] || continue
            sed -n 's/^Types: deb$/Types: deb-src/; /^Types:\|^URIs:\|^Suites:\|^Components:\|^Signed-By:\|^$/p' \
                "$file"
            echo
        done | $sudo tee "$list" >/dev/null
        if [ -f /etc/apt/sources.list ]; then
            sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list |
                $sudo tee -a /etc/apt/sources.list.d/debian-sources-for-builds.list >/dev/null
        fi
        $sudo apt-get update -q
    fi
    command -v dpkg-source >/dev/null 2>&1 ||
        $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q dpkg-dev
    rm -rf "$sources"
    mkdir -p "$sources"
    (cd "$sources" && apt-get source -q gmp mpfr4 >/dev/null)
    # The unpacked folders by fixed names: gmp-6.2.1+dfsg1 and the like vary by release.
    for name in gmp mpfr; do
        found=$(find "$sources" -mindepth 1 -maxdepth 1 -type d -name "$name*" | head -n 1)
        mv "$found" "$sources/$name"
    done
    # Debian's GMP source leaves out the manual, whose Makefile configure still writes: one
    # that does nothing stands in for it.
    if [ ! -d "$sources/gmp/doc" ]; then
        mkdir "$sources/gmp/doc"
        printf '.DEFAULT:\n\t@:\nall:\n\t@:\n' >"$sources/gmp/doc/Makefile.in"
    fi
fi

# GMP's configure needs m4.
need=""
for tool in m4 make; do
    command -v $tool >/dev/null 2>&1 || need="$need $tool"
done
[ -z "$need" ] || $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q $need
jobs=$(nproc)
build() { # name, configure options
    name=$1
    shift
    rm -rf "$folder/build-$name"
    mkdir -p "$folder/build-$name"
    (
        cd "$folder/build-$name"
        "$sources/$name/configure" --host="$triple" --prefix="$prefix" --disable-shared \
            --enable-static "$@" >configure.log 2>&1 || { tail -n 30 configure.log; exit 1; }
        make -j"$jobs" >make.log 2>&1 || { tail -n 30 make.log; exit 1; }
        make install >install.log 2>&1
    )
}
# GMP's assembly is not needed: MPFR is reached only on a handful of arguments per run.
build gmp --disable-assembly CC="$triple-gcc" CC_FOR_BUILD=cc
build mpfr --with-gmp="$prefix" CC="$triple-gcc"
echo "$triple: GMP and MPFR in $prefix"
