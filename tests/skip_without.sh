#!/bin/sh
# Runs a test that needs files from beside the repository, or reports it skipped (77) when
# they are absent.
# usage: skip_without.sh PATH... -- COMMAND...
while [ "$1" != "--" ]; do
    [ $# -gt 0 ] || { echo "usage: skip_without.sh PATH... -- COMMAND..."; exit 2; }
    [ -e "$1" ] || { echo "$1 not found: skipped"; exit 77; }
    shift
done
shift
exec "$@"
