#!/usr/bin/env bash
# Runs the README's "see a frame" line once, headless, from the top of the
# checkout as a newcomer would, with this build folder in place of the default
# one; the game must end through its exit function with 0 and leave its
# screenshot.
# Usage: readme_frame_test.sh ROOT BUILD_DIR
set -u
root=$1
build=$2
line=$(sed -n 's/^| see a frame | `\(.*\)` |$/\1/p' "$root/README.md")
[ -n "$line" ] || { echo "README.md has no \"see a frame\" line" >&2; exit 1; }
case "$line" in
  "tools/run --runtime "*build/main/frame*) ;;
  *) echo "the \"see a frame\" line is not a tools/run --runtime run into build/main/frame: $line" >&2
     exit 1 ;;
esac
line=${line//build\/main/$build}
rm -rf "$build/frame" "$build/frame.log" "$build/frame.log.gpu"
echo "$line"
status=0
(cd "$root" && ORVAND_HEADLESS=1 ORVAND_BUILD_DIR="$build" bash -c "$line") || status=$?
[ "$status" -eq 0 ] || { echo "the line ended with $status" >&2; exit 1; }
ls "$build"/frame/*.png >/dev/null 2>&1 || { echo "no screenshot in $build/frame" >&2; exit 1; }
grep -q "guest called its exit function" "$build/frame.log" ||
  { echo "the game did not end through its exit function:" >&2; tail -20 "$build/frame.log" >&2; exit 1; }
echo "screenshot: $(ls "$build"/frame/*.png)"
