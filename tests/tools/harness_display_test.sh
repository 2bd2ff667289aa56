#!/usr/bin/env bash
# The harness's choice of display: the caller's own when it answers, else the
# private Xvfb one. Runs under the test command, whose private Xvfb display
# (DISPLAY) stands in for a desktop's.
# Usage: harness_display_test.sh ROOT
set -u
source "$1/tools/harness.sh"
desktop=${DISPLAY:-}
[ -n "$desktop" ] || { echo "no DISPLAY to stand in for a desktop's" >&2; exit 1; }
free=$(harness_free_display) || { echo "no free display number" >&2; exit 1; }

status=0
# case | DISPLAY | WAYLAND_DISPLAY | ORVAND_HEADLESS | own display used | reason for the private one
while IFS='|' read -r name display wayland headless own reason; do
  got_own=no
  got_reason=$(
    unset DISPLAY WAYLAND_DISPLAY ORVAND_HEADLESS
    [ -z "$display" ] || export DISPLAY="$display"
    [ -z "$wayland" ] || export WAYLAND_DISPLAY="$wayland"
    [ -z "$headless" ] || export ORVAND_HEADLESS="$headless"
    harness_own_display_usable && echo own || harness_private_display_reason)
  [ "$got_reason" != own ] || { got_own=yes; got_reason=; }
  if [ "$got_own" != "$own" ] || [ "$got_reason" != "$reason" ]; then
    echo "$name: own display $got_own (want $own), reason '$got_reason' (want '$reason')" >&2
    status=1
  fi
done <<CASES
set and answering|$desktop|||yes|
set and answering, headless asked|$desktop||1|no|ORVAND_HEADLESS=1
set, nothing there|:$free|||no|DISPLAY=:$free does not answer here
set, over TCP|localhost$desktop|||no|DISPLAY=localhost$desktop does not answer here
unset||||no|no DISPLAY
unset, Wayland only||wayland-0||no|WAYLAND_DISPLAY is set but Wine needs an X DISPLAY (XWayland)
CASES
exit $status
