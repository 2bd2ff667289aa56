#!/bin/sh
# Runs a generator into a scratch folder and fails when any file it writes there
# differs from the committed one (a hand edit, or an input changed without
# regenerating).
# Usage: check_generated.sh ROOT SCRATCH PREFIX -- GENERATOR ARGS...
# Every file the generator writes under SCRATCH (relative path r) is compared
# with ROOT/PREFIX/r.
set -u
root=$1
scratch=$2
prefix=$3
shift 3
[ "${1:-}" = "--" ] && shift
rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
"$@" >"$scratch.log" 2>&1 || { cat "$scratch.log" >&2; echo "generator failed: $*" >&2; exit 1; }
files=$(cd "$scratch" && find . -type f | sed 's|^\./||' | sort)
[ -n "$files" ] || { echo "generator wrote nothing: $*" >&2; exit 1; }
status=0
for f in $files; do
  if ! cmp -s "$scratch/$f" "$root/$prefix/$f"; then
    echo "$prefix/$f is not what its generator writes; rerun: $*" >&2
    status=1
  fi
done
exit $status
