#!/bin/sh
# Usage: replay_dumps.sh EMULATOR TOOL SPIRV_VAL OUT_FOLDER DUMP.bin...
# Replays every dump through the shader tool with the user data registers the
# synthetic game gives each program, and fails unless the tool lists it, prints
# its IR after the last step and writes a module that spirv-val accepts. The
# tool's own validator run is checked with a Windows program that refuses the
# validator's arguments (the tool itself): a host program under Wine gives the
# tool no status.
set -u
emulator=$1 tool=$2 spirv_val=$3 out=$4
shift 4
rm -rf "$out" && mkdir -p "$out"
status=0
fail() {
  echo "FAIL: $*" >&2
  status=1
}
for dump in "$@"; do
  name=$(basename "$dump" .bin)
  case "$name" in
  vs_clear | cs_table) sgprs=4 ;;
  *) sgprs=0 ;;
  esac
  module="$out/$name.spv"
  if ! "$emulator" "$tool" --list --ir-after "shader info collection" --user-sgprs "$sgprs" \
      --spirv "$module" "$dump" >"$out/$name.txt" 2>"$out/$name.err"; then
    fail "$name: the tool failed"
    cat "$out/$name.err" >&2
  fi
  grep -q "S_ENDPGM" "$out/$name.txt" || fail "$name: no S_ENDPGM in the listing"
  grep -q "^IR after shader info collection:" "$out/$name.txt" || fail "$name: no IR printed"
  "$spirv_val" --target-env vulkan1.3 "$module" || fail "$name: spirv-val rejects the module"
  echo "replayed: $name"
done
"$emulator" "$tool" --spirv "$out/rejected.spv" --spirv-val "$tool" "$1" >/dev/null 2>"$out/rejected.err"
verdict=$?
[ "$verdict" -eq 1 ] || fail "a rejecting validator gave the tool's status $verdict, not 1"
grep -q "rejected.spv: INVALID" "$out/rejected.err" || fail "no INVALID verdict printed"
exit $status
