#!/bin/sh
# Regenerates the assembler's instruction wrappers from the installed grammar
# into a scratch folder and fails when they differ from the committed ones
# (hand edits, or a grammar update without regeneration).
set -u
root=$1
scratch=$2
rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
python3 "$root/tools/gen_spirv_asm.py" /usr/include/spirv/unified1 "$scratch" || exit 1
status=0
for f in spirv_asm_ops.inc spirv_asm_ops.cpp; do
  if ! cmp -s "$scratch/$f" "$root/shader_recompiler/spirv_asm/$f"; then
    echo "shader_recompiler/spirv_asm/$f is not what tools/gen_spirv_asm.py generates; rerun it" >&2
    status=1
  fi
done
exit $status
