#!/bin/sh
# Runs spirv-val (Vulkan 1.3 rules) on every module listed in the manifest that
# the spirv_asm_modules_tests program wrote. Fails when the manifest is missing,
# a listed module is missing or any module is invalid.
set -u
folder=$1
manifest="$folder/manifest.txt"
if [ ! -s "$manifest" ]; then
  echo "no manifest at $manifest: did spirv_asm_modules_tests run?" >&2
  exit 1
fi
if ! command -v spirv-val >/dev/null; then
  echo "spirv-val not found: install spirv-tools (tools/setup)" >&2
  exit 1
fi
status=0
count=0
while read -r name; do
  name=$(printf '%s' "$name" | tr -d '\r')
  [ -n "$name" ] || continue
  count=$((count + 1))
  if [ ! -f "$folder/$name" ]; then
    echo "missing module $name" >&2
    status=1
    continue
  fi
  if spirv-val --target-env vulkan1.3 "$folder/$name"; then
    echo "valid: $name"
  else
    echo "INVALID: $name" >&2
    status=1
  fi
done <"$manifest"
echo "$count modules checked"
[ "$count" -gt 0 ] || status=1
exit $status
