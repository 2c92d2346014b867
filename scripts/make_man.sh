#!/usr/bin/env bash
# Writes the glyphmint(1) man page from the tool's own help: the program's
# --help and --version through help2man, and each command's --help under COMMANDS.
#
#   scripts/make_man.sh TOOL OUTPUT
set -euo pipefail
tool=$1
out=$2
extra=$(mktemp)
trap 'rm -f "$extra"' EXIT

commands() {
  "$@" --help | awk '/^Subcommands:$/ { s = 1; next } /^[^ ]/ { s = 0 } s && /^  [^ ]/ { print $1 }'
}
roff_escape() { sed -e 's/\\/\\e/g' -e 's/^\./\\\&./' -e "s/^'/\\\\\\&'/"; }

{
  echo "[COMMANDS]"
  for cmd in $(commands "$tool"); do
    [ "$cmd" = help ] && continue
    echo ".SS \"glyphmint $cmd\""
    echo ".nf"
    "$tool" "$cmd" --help | roff_escape
    echo ".fi"
    for sub in $(commands "$tool" "$cmd"); do
      echo ".SS \"glyphmint $cmd $sub\""
      echo ".nf"
      "$tool" "$cmd" "$sub" --help | roff_escape
      echo ".fi"
    done
  done
  echo "[SEE ALSO]"
  echo "The README and docs/ of the glyphmint sources."
} >"$extra"

help2man --no-info --section 1 --name "bitmap fonts (BMFont) from Latin and CJK typefaces" \
  --include "$extra" --output "$out.tmp" "$tool"
mv "$out.tmp" "$out"
