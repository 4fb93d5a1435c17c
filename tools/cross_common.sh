# What tools/cross_check.sh and tools/windows_check.sh share, sourced by both from the
# repository's root. The functions use the caller's variables: target (the name shown), build
# (the build folder), work (a scratch folder) and run (a function that runs a target program).

# Says how the script is called (the targets given) and exits.
usage() {
    echo "usage: $0 $1" >&2
    exit 2
}

# Installs the Debian packages named, where any are, adding the foreign architecture given
# first (or none, for "") that some of them are for.
install_packages() {
    foreign=$1
    shift
    [ "$#" -gt 0 ] || return 0
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    if [ -n "$foreign" ]; then
        dpkg --print-foreign-architectures | grep -qx "$foreign" ||
            $sudo dpkg --add-architecture "$foreign"
    fi
    $sudo apt-get update -q
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$@"
}

# Writes $work/ostr and $work/unostr, which run the built programs (named with the ending
# given) through the emulator given, or directly for "". A run that fails leaves its command,
# status and messages in $work/failures, for the golden check, which hides them, to show.
wrap_programs() {
    for program in ostr unostr; do
        cat >"$work/$program" <<EOF
#!/bin/sh
messages=\$(mktemp "$work/messages.XXXXXX")
$1 $(readlink -f "$build/$program$2") "\$@" 2>"\$messages"
status=\$?
cat "\$messages" >&2
if [ \$status -ne 0 ]; then
    { echo "$program \$*: exit status \$status"; cat "\$messages"; } >>"$work/failures"
fi
rm -f "\$messages"
exit \$status
EOF
        chmod +x "$work/$program"
    done
}

# The numeric checksums (test programs named with the ending given) must be the ones the
# correctly rounded results give.
check_checksums() {
    expected=$(sed -n 's/^expected="\(.*\)"$/\1/p' tests/numeric_fma_test.sh)
    for program in numeric_checksum numeric_checksum_portable; do
        printed=$(run "$build/tests/$program$1")
        printed=$(printf '%s\n' "$printed" | tr -d '\r') # Windows ends its lines with CR LF
        echo "$target $program: $printed"
        [ "$printed" = "$expected" ] || { echo "expected: $expected"; exit 1; }
    done
}

# A round trip of the sample through the programs, for each option set given.
round_trip_sample() {
    for options in "$@"; do
        "$work/ostr" $options samples/lighthouse.txt "$work/packed.ari" >/dev/null
        "$work/unostr" "$work/packed.ari" "$work/unpacked" >/dev/null
        cmp "$work/unpacked" samples/lighthouse.txt
    done
}

# The golden cases on small sources, where the known-good outputs and the corpus are there.
check_golden() {
    if [ -x ../shared/golden/check ] && [ -d ../shared/corpus ]; then
        ../shared/golden/check --quick "$work/ostr" || {
            echo "$target: the failed runs:"
            cat "$work/failures" 2>/dev/null || echo "(every run ended with status 0)"
            return 1
        }
    else
        echo "$target: no golden outputs or corpus beside the repository: their cases skipped"
    fi
}
