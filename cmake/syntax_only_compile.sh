#!/usr/bin/env bash
# Compiler launcher of quintrel_include_check, which only checks what each source includes:
# g++ stops after parsing and checking the source, a third less time than compiling it, and the
# object file the build expects is left empty (nothing links it).
set -euo pipefail
out=
args=("$@")
for ((i = 0; i + 1 < ${#args[@]}; i++)); do
  [[ ${args[i]} == -o ]] && out=${args[i + 1]}
done
"$@" -fsyntax-only
[[ -z $out ]] || : >"$out"
